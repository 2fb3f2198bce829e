// The subcommands of the koaenc tool. Each takes the arguments after its
// name and returns the process exit status: 0 done, 1 failed, 2 usage.
#ifndef KOAENC_TOOLS_COMMANDS_H
#define KOAENC_TOOLS_COMMANDS_H

namespace tool {

int run_issue(int argc, char** argv);   // koaenc issue [options] DIR
int run_show(int argc, char** argv);    // koaenc show [--pass-file FILE] FILE...
int run_ca(int argc, char** argv);      // koaenc ca init [options] DIR
int run_req(int argc, char** argv);     // koaenc req [options] OUT
int run_sign(int argc, char** argv);    // koaenc sign --ca DIR [options] REQUEST OUT
int run_revoke(int argc, char** argv);  // koaenc revoke --ca DIR [options] SERIAL
int run_crl(int argc, char** argv);     // koaenc crl --ca DIR [options] OUT
int run_list(int argc, char** argv);    // koaenc list --ca DIR

extern const char kIssueUsage[];
extern const char kShowUsage[];
extern const char kCaUsage[];
extern const char kReqUsage[];
extern const char kSignUsage[];
extern const char kRevokeUsage[];
extern const char kCrlUsage[];
extern const char kListUsage[];

}  // namespace tool

#endif
