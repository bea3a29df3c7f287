# Writes the source that pins a file's SHA-256 into the desktop program: a
# function of pellora::desktop, declared in HEADER, that returns it. Run as:
#   cmake -DFILE=<file> -DHEADER=<header> -DFUNCTION=<name> -DOUT=<source> -P pin_digest.cmake
file(SHA256 "${FILE}" digest)
set(text "// Generated at build time from ${FILE}.\n#include \"${HEADER}\"\n\nnamespace pellora::desktop {\n\nstd::string_view ${FUNCTION}() { return \"${digest}\"; }\n\n}  // namespace pellora::desktop\n")
# Rewritten only when the digest changes, so an unchanged file relinks nothing.
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
pellora_write_if_changed("${OUT}" "${text}")
