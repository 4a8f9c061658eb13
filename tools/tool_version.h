// The version the tools report (--version, tqbench --json), taken from the
// build: the project's version and the commit of the checkout it was built
// from. Both are written into the build at every build.
#ifndef TARQUEN_TOOLS_TOOL_VERSION_H
#define TARQUEN_TOOLS_TOOL_VERSION_H

// The project's version, for example "1.0.0".
extern const char kToolVersion[];

// The commit: a 12-digit hash, followed by " with local changes" when the
// checkout differed from it, or "unknown (not built from a git checkout)".
extern const char kToolCommit[];

#endif
