if(KXDIAG_BUILD_FUZZ)
  # Everything is instrumented for coverage; only the fuzz targets link the
  # fuzzer's main (fuzz/CMakeLists.txt).
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KXDIAG_BUILD_FUZZ needs clang (cmake --preset fuzz)")
  endif()
  if(NOT KXDIAG_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KXDIAG_BUILD_FUZZ brings its own sanitizers; leave KXDIAG_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KXDIAG_SANITIZE STREQUAL "address")
  # Each test links all of the library's objects, and at -O0 every header
  # function spdlog and fmt bring carries its own checks and check data in
  # every object: 340 MB per test. -O1, which ASan's authors advise anyway,
  # inlines most of them away, and packed relative relocations shrink the
  # pointer fix-ups that data needs. Sanitizer builds are never installed, so
  # they may rely on this machine's loader.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1)
  add_link_options(-fsanitize=address,undefined LINKER:-z,pack-relative-relocs)
elseif(KXDIAG_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KXDIAG_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KXDIAG_SANITIZE must be empty, 'address' or 'thread'")
endif()
