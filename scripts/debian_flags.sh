# Sourced by the scripts that build with Debian's own compiler and linker
# flags, hardening among them: sets debian_flags to the CMake options that
# give them. CMake reads no CPPFLAGS: the preprocessor's flags (fortification)
# go with the compiler's.
flags() { dpkg-buildflags --get "$1"; }
debian_flags=(
  "-DCMAKE_C_FLAGS=$(flags CFLAGS) $(flags CPPFLAGS)"
  "-DCMAKE_CXX_FLAGS=$(flags CXXFLAGS) $(flags CPPFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)"
)
unset -f flags
