/*
 * Builds a process-wide table of settings, keyed by short names and each bound to an environment
 * variable whose name depends on the identity, which init always sets to "KORA". Construction
 * fills the table from the identity's rows, applies the defaults, then reads the environment once
 * through a snapshot. Non-realtime values are cached as pointers at that moment; realtime ones are
 * re-read on each realtime getValue call. The typed getters cast the untyped pointer back to the
 * row's type and yield nullptr when a key has neither a default nor a set variable.
 */
#include <kxdiag/settings.h>

#include "common/env_snapshot.h"

#include <iostream>

namespace {

// Maps a row's type to the Setting instantiation that stores it, with TYPE_SIZE and TYPE_UINT64
// sharing unsigned long; an unknown type yields nullptr, which insertSet skips.
std::unique_ptr<SettingBase> makeSetting(const SettingRow& row)
{
    switch (row.type) {
    case SettingBase::TYPE_BOOL:
        return std::make_unique<Setting<bool>>(row.envName, row.realtime, row.type);
    case SettingBase::TYPE_INT:
        return std::make_unique<Setting<int>>(row.envName, row.realtime, row.type);
    case SettingBase::TYPE_UINT:
        return std::make_unique<Setting<unsigned int>>(row.envName, row.realtime, row.type);
    case SettingBase::TYPE_SIZE:
    case SettingBase::TYPE_UINT64:
        return std::make_unique<Setting<unsigned long>>(row.envName, row.realtime, row.type);
    case SettingBase::TYPE_STRING:
        return std::make_unique<Setting<std::string>>(row.envName, row.realtime, row.type);
    default:
        return nullptr;
    }
}

} // namespace

std::mutex kxSettings::mutex_;
kxSettings* kxSettings::instance_ = nullptr;

// Created lazily under mutex_, and the constructor reads the environment, so the first call fixes
// every non-realtime value.
kxSettings* kxSettings::getInstance()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!instance_) {
        instance_ = new kxSettings();
    }
    return instance_;
}

// Pointers returned by earlier getters point into the deleted instance and must not be used
// afterwards; the next getInstance builds a new one and reads the environment again.
void kxSettings::release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    delete instance_;
    instance_ = nullptr;
}

kxSettings::kxSettings()
{
    init();
}

kxSettings::~kxSettings() = default;

// Order matters: assignSet walks the settings that readIdentity inserted, so reversing the calls
// would read nothing.
bool kxSettings::init()
{
    identity = "KORA";
    isDefaultIdentity = identity == "KORA";
    readIdentity();
    assignSet();
    return true;
}

// An identity matching neither name inserts an empty table, so every getter then returns nullptr.
bool kxSettings::readIdentity()
{
    SettingTable table;
    if (identity == "KORA") {
        initDefaultIdentity(table);
    } else if (identity == "SWSTACK1") {
        initStack1Identity(table);
    }
    insertSet(table);
    return true;
}

// Each row is variable name, type, default text and realtime flag; an empty default text means no
// default.
void kxSettings::initDefaultIdentity(SettingTable& table)
{
    table["install_path"] = {"KORA_PATH", SettingBase::TYPE_STRING, "/opt/kora", false};
    table["binary_cache_clean"] = {"KORA_BINARY_CACHE_CLEAN", SettingBase::TYPE_STRING, "", false};
    table["cache_func_disable"] = {"KORA_CACHE_DISABLE", SettingBase::TYPE_STRING, "", false};
    table["cache_path"] = {"KORA_CACHE_PATH", SettingBase::TYPE_STRING, "", false};
    table["cache_size"] = {"KORA_CACHE_MAXSIZE", SettingBase::TYPE_SIZE, "", false};
    table["test_bool"] = {"FRONT_TEST1", SettingBase::TYPE_BOOL, "", false};
    table["test_bool_with_default"] = {"FRONT_TEST2", SettingBase::TYPE_BOOL, "1", false};
    table["test_bool_with_realtime"] = {"FRONT_TEST3", SettingBase::TYPE_BOOL, "", true};
    table["test_bool_default_and_realtime"] = {"FRONT_TEST4", SettingBase::TYPE_BOOL, "1", true};
}

// This identity has no test_bool_default_and_realtime row, so getTestWithRltAndDef returns nullptr
// under it.
void kxSettings::initStack1Identity(SettingTable& table)
{
    table["install_path"] = {"STACK1_PATH", SettingBase::TYPE_STRING, "/opt/stack1", false};
    table["binary_cache_clean"] = {"STACK1_BINARY_CACHE_CLEAN", SettingBase::TYPE_STRING, "", false};
    table["cache_func_disable"] = {"STACK1_CACHE_DISABLE", SettingBase::TYPE_STRING, "", false};
    table["cache_path"] = {"STACK1_CACHE_PATH", SettingBase::TYPE_STRING, "", false};
    table["cache_size"] = {"STACK1_CACHE_MAXSIZE", SettingBase::TYPE_SIZE, "", false};
    table["test_bool"] = {"STACK1_FRONT_TEST1", SettingBase::TYPE_BOOL, "", false};
    table["test_bool_with_default"] = {"STACK1_FRONT_TEST2", SettingBase::TYPE_BOOL, "1", false};
    table["test_bool_with_realtime"] = {"STACK1_FRONT_TEST3", SettingBase::TYPE_BOOL, "", true};
}

// emplace keeps the first variable name recorded for a key while settings[key] replaces the
// setting; a row whose type makeSetting rejects still gets its name recorded but no setting.
void kxSettings::insertSet(const SettingTable& table)
{
    for (const auto& [key, row] : table) {
        envNames.emplace(key, row.envName);
        std::unique_ptr<SettingBase> setting = makeSetting(row);
        if (!setting) {
            continue;
        }
        if (!row.defaultText.empty()) {
            setting->setDefaultValue(row.defaultText.c_str());
        }
        settings[key] = std::move(setting);
    }
}

// The cache keeps whatever getValue returns now: nullptr for test_bool when FRONT_TEST1 is unset,
// but a pointer to true for test_bool_with_default in the same case, because its default "1"
// parses as true. Realtime settings stay out of the cache.
void kxSettings::assignSet()
{
    const kxcommon::EnvSnapshot environment;
    for (auto& [key, setting] : settings) {
        if (const char* value = environment.find(setting->name())) {
            setting->setValue(value);
        }
        if (!setting->isRealtime()) {
            valueCache[key] = setting->getValue();
        }
    }
}

// With realtime false, the value from construction or from the last reload is returned without
// consulting the environment.
const void* kxSettings::getValue(const std::string& key, bool realtime)
{
    SettingBase* setting = getSetting(key);
    if (!setting) {
        return nullptr;
    }
    if (realtime) {
        // Two threads may re-read the same setting at once.
        static std::mutex reloadMutex;
        std::lock_guard<std::mutex> lock(reloadMutex);
        setting->reload();
    }
    return setting->getValue();
}

SettingBase* kxSettings::getSetting(const std::string& key)
{
    auto found = settings.find(key);
    return found == settings.end() ? nullptr : found->second.get();
}

// Looks only at the cache filled at construction, so a realtime key always yields nullptr here.
const void* kxSettings::getValueForNotRealtime(const std::string& key)
{
    auto found = valueCache.find(key);
    return found == valueCache.end() ? nullptr : found->second;
}

const char* kxSettings::getEnvName(const std::string& key)
{
    auto found = envNames.find(key);
    return found == envNames.end() ? nullptr : found->second.c_str();
}

void kxSettings::showAllKey()
{
    for (auto& [key, setting] : settings) {
        std::cout << "id:" << key << ", detail: " << std::endl;
        std::cout << "\tname:" << setting->name() << ", is realtime:" << (setting->isRealtime() ? 1 : 0)
                  << std::endl;
    }
}

const char* kxSettings::getInstalledPath()
{
    return static_cast<const char*>(getValueForNotRealtime("install_path"));
}

const char* kxSettings::installedPathName()
{
    return getEnvName("install_path");
}

const char* kxSettings::getBinaryCacheClean()
{
    return static_cast<const char*>(getValueForNotRealtime("binary_cache_clean"));
}

const char* kxSettings::binaryCacheCleanName()
{
    return getEnvName("binary_cache_clean");
}

const char* kxSettings::getCacheDisable()
{
    return static_cast<const char*>(getValueForNotRealtime("cache_func_disable"));
}

const char* kxSettings::cacheDisableName()
{
    return getEnvName("cache_func_disable");
}

const char* kxSettings::getCachePath()
{
    return static_cast<const char*>(getValueForNotRealtime("cache_path"));
}

const char* kxSettings::cachePathName()
{
    return getEnvName("cache_path");
}

const unsigned long* kxSettings::getCacheSize()
{
    return static_cast<const unsigned long*>(getValueForNotRealtime("cache_size"));
}

const bool* kxSettings::getTest()
{
    return static_cast<const bool*>(getValueForNotRealtime("test_bool"));
}

const bool* kxSettings::getTestWithDefault()
{
    return static_cast<const bool*>(getValueForNotRealtime("test_bool_with_default"));
}

const bool* kxSettings::getTestWithRealtime()
{
    return static_cast<const bool*>(getValue("test_bool_with_realtime", true));
}

const bool* kxSettings::getTestWithRltAndDef()
{
    return static_cast<const bool*>(getValue("test_bool_default_and_realtime", true));
}
