# Sourced by the build scripts: compile through ccache when it is installed, so a second clone of
# the repository on the same machine (a CI run, a worktree) reuses the objects of the first.
# Paths under the clone are hashed relative to it, so the clone's folder does not matter.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
  # Debug information names the build folder; objects stay shareable across clones all the same.
  export CCACHE_NOHASHDIR=1
  # Six builds of the whole tree (dev, asan-ubsan, tsan, fuzz, release, headless) fit in this.
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
fi
