#ifndef KXDIAG_COMMON_SPDLOG_CONFIG_H
#define KXDIAG_COMMON_SPDLOG_CONFIG_H

// Our level tables replace spdlog's; they only take effect when this header is
// seen before any spdlog header, so every spdlog include goes through here.
#ifdef SPDLOG_VER_MAJOR
#error "spdlog was included before kxdiag's spdlog configuration"
#endif

#ifndef SPDLOG_FMT_EXTERNAL
#define SPDLOG_FMT_EXTERNAL 1
#endif
// spdlog's implementation is compiled once, in spdlog_impl.cpp; every other
// unit sees its declarations only. Without this every unit that includes
// spdlog compiled and emitted spdlog's whole implementation again.
#ifndef SPDLOG_COMPILED_LIB
#define SPDLOG_COMPILED_LIB 1
#endif
#define SPDLOG_LEVEL_NAMES { "verbose", "debug", "info", "warning", "error", "critical", "off" }
#define SPDLOG_SHORT_LEVEL_NAMES { "V", "D", "I", "W", "E", "F", "O" }

#endif
