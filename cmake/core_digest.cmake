# Writes the source that pins the proxy core's SHA-256 into a desktop
# program. Run as: cmake -DCORE=<core executable> -DOUT=<source> -P core_digest.cmake
file(SHA256 "${CORE}" digest)
set(text "// Generated at build time from ${CORE}.\n#include \"desktop/core_digest.h\"\n\nnamespace pellora::desktop {\n\nstd::string_view coreSHA256() { return \"${digest}\"; }\n\n}  // namespace pellora::desktop\n")
# Rewritten only when the digest changes, so an unchanged core relinks nothing.
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
pellora_write_if_changed("${OUT}" "${text}")
