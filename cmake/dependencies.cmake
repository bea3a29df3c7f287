# Every library comes from a Debian package (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)

# libunistring ships no pkg-config file.
find_path(UNISTRING_INCLUDE_DIR unicase.h REQUIRED)
find_library(UNISTRING_LIBRARY unistring REQUIRED)
add_library(Unistring::Unistring UNKNOWN IMPORTED)
set_target_properties(Unistring::Unistring PROPERTIES IMPORTED_LOCATION ${UNISTRING_LIBRARY}
                                                      INTERFACE_INCLUDE_DIRECTORIES ${UNISTRING_INCLUDE_DIR})

# Boost.Asio in C++20 coroutine mode, header-only.
add_library(pellora_asio INTERFACE)
target_link_libraries(pellora_asio INTERFACE Boost::boost Threads::Threads)
target_compile_definitions(pellora_asio INTERFACE BOOST_ASIO_NO_DEPRECATED
                                                  BOOST_ASIO_HAS_CO_AWAIT)
# Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
# g++ 12 misreads Asio's coroutine frame allocator as a new/delete mismatch.
target_compile_options(pellora_asio INTERFACE -include utility -Wno-mismatched-new-delete)
