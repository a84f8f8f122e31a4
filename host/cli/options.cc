/*
 * Turns the argument vector of serve and call into a HostOptions and merges in variables kept in a
 * file. parseOptions fills the struct from the words alone and opens nothing; readVarsFile depends
 * on its result, because it reads varsFile and puts the file's pairs in front of those already in
 * vars. hideSecretArguments works on argv itself and changes it in place, so whoever parses
 * afterwards has to use the saved copy to see the real values. The two functions that can fail
 * return false with the message in |error| and leave printing it to the caller.
 */
#include "host/cli/options.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "host/runs/trace.h"

namespace devhost {

// The listen address and the 125 are written out here as well as in options.h, so a change there
// has to be repeated in this text.
const char kUsage[] =
    "usage: ipv6-devhost serve [options]\n"
    "       ipv6-devhost call [options] NAME [name=value ...]\n"
    "       ipv6-devhost get --store FILE [--generation N] ITEM...  (get --help)\n"
    "       ipv6-devhost schema [--markdown]\n"
    "\n"
    "Loads the IPv6 module, gives it a file-backed configuration store and a router, and runs\n"
    "its handlers: over HTTP (serve: /api/NAME, other paths are files of the web folder) or\n"
    "once from the command line (call: the reply on standard output, what the call did on\n"
    "standard error, the handler's result as exit status).\n"
    "\n"
    "options:\n"
    "  --store FILE        the store file (default: .devhost/store.json in the current folder;\n"
    "                      created from the factory defaults when missing)\n"
    "  --root DIR          the router root the module works on (default: a copy of the\n"
    "                      repository's sim/ folder beside the store file, FOLDER/root);\n"
    "                      --root / is the live machine: real tables and commands\n"
    "  --module PATH       the module to load (default: this build's ipv6module.so)\n"
    "  --init-script PATH  what run_init_script runs (default: the repository's\n"
    "                      router/init.sh on a simulated root; none on the live machine)\n"
    "  --reset             start the store and the simulated root afresh (refused while a\n"
    "                      commit of an earlier run is still on its way after 5 s)\n"
    "  --vars FILE         call: variables, one name=value a line, before those of the\n"
    "                      command line; - reads them from standard input. Secrets given\n"
    "                      on the command line show in the process list until the host\n"
    "                      starts and hides them\n"
    "  --listen ADDR:PORT  serve: where to listen (default 127.0.0.1:8080; port 0 picks one)\n"
    "  --web DIR           serve: the folder of the web pages (default: the repository's web/)\n"
    "\n"
    "exit status of call: the handler's result (0 to 255; a negative result gives 255), 125\n"
    "when the host itself fails (bad options, unknown handler, unreadable store).\n";

bool parseOptions(int argc, char **argv, HostOptions *o, std::string *error) {
  if (argc < 2) {
    *error = "no command given";
    return false;
  }
  o->command = argv[1];
  // get and schema stand in the usage text but are unknown here; a caller has to branch to them
  // before parsing.
  if (o->command != "serve" && o->command != "call") {
    *error = "unknown command \"" + o->command + "\"";
    return false;
  }
  int i = 2;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    // The first word without a leading "--" ends the options: in "call --reset ping a=1" the loop
    // stops at ping, and what follows is read as variables.
    if (arg.rfind("--", 0) != 0) break;
    std::string value;
    // Only the first '=' splits, so "--store=a=b" gives the value "a=b".
    size_t eq = arg.find('=');
    bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    if (arg == "--reset") {
      o->reset = true;
      continue;
    }
    // The command is part of the last three tests: "call --listen X" leaves |target| null and is
    // reported as unknown for call.
    std::string *target = nullptr;
    if (arg == "--store") target = &o->storePath;
    if (arg == "--root") target = &o->root;
    if (arg == "--module") target = &o->modulePath;
    if (arg == "--init-script") target = &o->initScript;
    if (o->command == "serve" && arg == "--listen") target = &o->listen;
    if (o->command == "serve" && arg == "--web") target = &o->webDir;
    if (o->command == "call" && arg == "--vars") target = &o->varsFile;
    if (target == nullptr) {
      *error = "unknown option " + arg + " for " + o->command;
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    // Catches both "--store=" and an empty next word. An empty string in HostOptions stands for
    // the default, so it must not pass for a given value.
    if (value.empty()) {
      *error = arg + " needs a value";
      return false;
    }
    *target = value;
  }
  if (o->command == "serve") {
    if (i < argc) {
      *error = std::string("serve takes no argument \"") + argv[i] + "\"";
      return false;
    }
    return true;
  }
  if (i >= argc) {
    *error = "call needs a handler name";
    return false;
  }
  o->handler = argv[i++];
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    // "=x" is refused for want of a name, while "a=" is a variable with an empty value.
    if (eq == std::string::npos || eq == 0) {
      *error = "variables are name=value, not \"" + arg + "\"";
      return false;
    }
    o->vars.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  return true;
}

bool readVarsFile(HostOptions *o, std::string *error) {
  if (o->varsFile.empty()) return true;
  bool standardInput = o->varsFile == "-";
  FILE *in = standardInput ? stdin : fopen(o->varsFile.c_str(), "re");
  if (in == nullptr) {
    *error = "--vars " + o->varsFile + ": " + strerror(errno);
    return false;
  }
  // Pairs gather in a local list, so a bad line far down the file leaves o->vars as it was.
  std::vector<std::pair<std::string, std::string>> vars;
  std::string line;
  int number = 0;
  bool ok = true;
  // |c| outlives the inner loop: a last line without a newline is still handled before EOF ends
  // the outer loop, and a file that ends in a newline yields one more empty line, which is
  // skipped.
  for (int c = 0; ok && c != EOF;) {
    line.clear();
    while ((c = fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
    // Blank lines count too, so the number in the message is the line's place in the file.
    ++number;
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      // The line is not repeated: it may hold a secret.
      *error = "--vars " + o->varsFile + ": line " + std::to_string(number) + " is not name=value";
      ok = false;
      break;
    }
    vars.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  // fgetc gives EOF for a read error as well as for the end; without this test a file read halfway
  // would pass for a short one.
  if (ok && ferror(in)) {
    *error = "--vars " + o->varsFile + ": cannot be read";
    ok = false;
  }
  if (!standardInput) fclose(in);
  if (!ok) return false;
  vars.insert(vars.end(), o->vars.begin(), o->vars.end());
  o->vars = std::move(vars);
  return true;
}

std::vector<std::string> hideSecretArguments(int argc, char **argv,
                                             std::vector<std::string> *saved) {
  saved->assign(argv, argv + argc);
  std::vector<std::string> hidden;
  if (argc < 2 || strcmp(argv[1], "call") != 0) return hidden;
  for (int i = 2; i < argc; ++i) {
    char *eq = strchr(argv[i], '=');
    if (argv[i][0] == '-' || eq == nullptr || eq == argv[i]) continue;
    std::string name(argv[i], static_cast<size_t>(eq - argv[i]));
    // An empty value is left alone: the '*' would replace its terminator and join it to whatever
    // follows in memory.
    if (!isSecretName(name) || eq[1] == '\0') continue;
    size_t length = strlen(eq + 1);
    // The whole value is cleared, since ending the string after one '*' would leave the rest of it
    // in the argument memory.
    memset(eq + 1, 0, length);
    eq[1] = '*';
    hidden.push_back(name);
  }
  return hidden;
}

}  // namespace devhost
