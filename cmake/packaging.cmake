# Packaging support for the Windows builds. The release programs carry line tables (-g1:
# functions and source lines, no types or variables), so a crash address can be traced to
# its line; scripts/package.sh moves them into symbols/<arch>/ beside the installer
# packages and ships the programs stripped.
if(WIN32)
    add_compile_options($<$<CONFIG:Release>:-g1>)
endif()
