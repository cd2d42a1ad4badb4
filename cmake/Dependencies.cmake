# Third-party libraries. Natively they come from Debian's -dev packages; for the Windows cross
# build scripts/setup builds them from Debian's source packages into CORVANE_MINGW_PREFIX.

if(WIN32)
  set(CORVANE_MINGW_PREFIX "" CACHE PATH "Prefix with the cross-built libraries")
  if(NOT EXISTS "${CORVANE_MINGW_PREFIX}/lib/libutf8proc.a")
    message(FATAL_ERROR "Cross-built libraries missing under '${CORVANE_MINGW_PREFIX}': run scripts/setup")
  endif()

  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE "${CORVANE_MINGW_PREFIX}/include")
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

  add_library(utf8proc STATIC IMPORTED GLOBAL)
  set_target_properties(utf8proc PROPERTIES
    IMPORTED_LOCATION "${CORVANE_MINGW_PREFIX}/lib/libutf8proc.a"
    INTERFACE_INCLUDE_DIRECTORIES "${CORVANE_MINGW_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

  # hidapi's Windows back end (windows/hid.c), built static from Debian's source package.
  add_library(hidapi STATIC IMPORTED GLOBAL)
  set_target_properties(hidapi PROPERTIES
    IMPORTED_LOCATION "${CORVANE_MINGW_PREFIX}/lib/libhidapi.a"
    INTERFACE_INCLUDE_DIRECTORIES "${CORVANE_MINGW_PREFIX}/include/hidapi")

  # libzip over zlib, both static from Debian's source packages: the launcher's payload reader.
  add_library(zlib STATIC IMPORTED GLOBAL)
  set_target_properties(zlib PROPERTIES IMPORTED_LOCATION "${CORVANE_MINGW_PREFIX}/lib/libz.a")
  add_library(libzip STATIC IMPORTED GLOBAL)
  set_target_properties(libzip PROPERTIES
    IMPORTED_LOCATION "${CORVANE_MINGW_PREFIX}/lib/libzip.a"
    INTERFACE_INCLUDE_DIRECTORIES "${CORVANE_MINGW_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
    INTERFACE_LINK_LIBRARIES "zlib;bcrypt;advapi32")

  # cpp-httplib, header-only from Debian's source package; poll() as on Linux.
  add_library(cpp_httplib INTERFACE)
  target_include_directories(cpp_httplib SYSTEM INTERFACE "${CORVANE_MINGW_PREFIX}/include")
  target_compile_definitions(cpp_httplib INTERFACE CPPHTTPLIB_USE_POLL)
  target_link_libraries(cpp_httplib INTERFACE ws2_32)

  if(CORVANE_TESTS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  endif()
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  add_library(utf8proc ALIAS PkgConfig::UTF8PROC)
  pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
  add_library(hidapi ALIAS PkgConfig::HIDAPI)
  find_package(Threads REQUIRED)
  # cpp-httplib header-only, without TLS, as on Windows: Debian's compiled libcpp-httplib links
  # OpenSSL (and zlib and Brotli), whose loading alone costs the service's start milliseconds and
  # megabytes of memory, for a server that speaks plain HTTP on loopback. scripts/setup takes
  # the header from Debian's source package.
  set(CORVANE_HTTPLIB_INCLUDE "${PROJECT_SOURCE_DIR}/.cache/httplib" CACHE PATH
    "Folder holding cpp-httplib's header-only httplib.h")
  if(NOT EXISTS "${CORVANE_HTTPLIB_INCLUDE}/httplib.h")
    message(FATAL_ERROR "cpp-httplib's header missing under '${CORVANE_HTTPLIB_INCLUDE}': run scripts/setup")
  endif()
  add_library(cpp_httplib INTERFACE)
  # Searched before /usr/include, where Debian's split header for its compiled library may lie.
  target_include_directories(cpp_httplib SYSTEM INTERFACE "${CORVANE_HTTPLIB_INCLUDE}")
  target_compile_definitions(cpp_httplib INTERFACE CPPHTTPLIB_USE_POLL)
  target_link_libraries(cpp_httplib INTERFACE Threads::Threads)
  if(CORVANE_TESTS)
    find_package(GTest REQUIRED)
  endif()
  if(CORVANE_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()
