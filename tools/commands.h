// The subcommands of the koaenc tool. Each takes the arguments after its
// name and returns the process exit status.
#ifndef KOAENC_TOOLS_COMMANDS_H
#define KOAENC_TOOLS_COMMANDS_H

namespace tool {

// koaenc issue [options] DIR
int run_issue(int argc, char** argv);
// koaenc show [--pass-file FILE] FILE...
int run_show(int argc, char** argv);

extern const char kIssueUsage[];
extern const char kShowUsage[];

}  // namespace tool

#endif
