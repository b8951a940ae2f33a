# The Windows cores' libraries: built for MinGW-w64 from Debian's source
# packages by scripts/windows-deps.sh into the build tree (once; a second
# configure finds them built), and offered under the target names the Linux
# build gets from the system, so that the folders link them alike.
set(ZEL_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH
    "Where scripts/windows-deps.sh builds the Windows libraries")
message(STATUS "Windows libraries in ${ZEL_WINDOWS_DEPS} (scripts/windows-deps.sh)")
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/windows-deps.sh ${ZEL_WINDOWS_DEPS}
                RESULT_VARIABLE deps_result)
if(NOT deps_result EQUAL 0)
  message(FATAL_ERROR "scripts/windows-deps.sh failed (${deps_result})")
endif()
set(ZEL_WINDOWS_PREFIX ${ZEL_WINDOWS_DEPS}/prefix)
list(APPEND CMAKE_FIND_ROOT_PATH ${ZEL_WINDOWS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${ZEL_WINDOWS_PREFIX})

# zel_windows_library(TARGET FILE [DEFINES ...] [LIBS ...])
function(zel_windows_library target file)
  cmake_parse_arguments(L "" "" "DEFINES;LIBS" ${ARGN})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${ZEL_WINDOWS_PREFIX}/lib/${file}
    INTERFACE_INCLUDE_DIRECTORIES ${ZEL_WINDOWS_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${L_LIBS}")
endfunction()

find_package(ZLIB REQUIRED)  # Debian's libz-mingw-w64-dev
zel_windows_library(SQLite::SQLite3 libsqlite3.a)
zel_windows_library(PkgConfig::SODIUM libsodium.a DEFINES SODIUM_STATIC)
zel_windows_library(PkgConfig::MINIZIP libminizip.a LIBS ZLIB::ZLIB)
zel_windows_library(PkgConfig::CURL libcurl.a DEFINES CURL_STATICLIB
                    LIBS "ws2_32;crypt32;secur32;bcrypt;advapi32;normaliz")

# GoogleTest built for MinGW by the same script.
set(GTest_DIR ${ZEL_WINDOWS_PREFIX}/lib/cmake/GTest)

# Test programs run under Wine, each in the build tree's own Wine prefix
# (scripts/wine-run.sh makes it on first use).
find_program(ZEL_WINE64 wine64 HINTS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh;${ZEL_WINE64};${CMAKE_BINARY_DIR}/wineprefix)
