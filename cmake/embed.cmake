# Turns a text file into a C++ source that holds it as a string.
file(READ ${INPUT} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}\n#include <string_view>\nnamespace mv::sim {\nstatic const char kData[] = {${bytes} 0};\nstd::string_view DefaultProfileText() { return {kData, sizeof(kData) - 1}; }\n}\n")
