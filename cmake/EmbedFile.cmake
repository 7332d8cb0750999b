# Turns a file into a C++ source defining `embeddedDefaultScene()`, so the executable needs no data file.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUTPUT} "#include <string_view>\n\nnamespace corvane {\n\nstatic const unsigned char sceneBytes[] = {${bytes} 0x00};\n\nstd::string_view embeddedDefaultScene() {\n    return {reinterpret_cast<const char*>(sceneBytes), ${byte_count}};\n}\n\n}  // namespace corvane\n")
