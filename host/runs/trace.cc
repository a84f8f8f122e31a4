/*
 * Turns the record of one call into a readable trace, and builds the JSON texts sent as its reply
 * or error. formatTrace makes a TraceWriter, which collects the call's passwords first, then
 * passes it the variables, store changes, file changes, commands, output and reply in a fixed
 * order. Passwords are hidden in two ways: by the name of the member or variable that holds them,
 * as isSecretName judges it, and by searching each line for the values collected. The JSON
 * builders share printAndDelete, which also frees the tree.
 */
#include "host/runs/trace.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "host/common/text.h"

namespace devhost {
namespace {

// The same length for every password, so the mask does not tell how long the hidden text is.
constexpr char kMasked[] = "********";
// Limits the table diffLines allocates. Two files of 499 lines need 500 * 500 = 250000 cells and
// are still compared; with 500 lines each it is 251001, and only the line counts are shown.
constexpr size_t kMaxDiffCells = 250000;

// Takes ownership of |json|: the caller must not use the tree afterwards. A tree that cannot be
// printed gives "".
std::string printAndDelete(cJSON *json, bool formatted) {
  char *text = formatted ? cJSON_Print(json) : cJSON_PrintUnformatted(json);
  std::string out = text == nullptr ? "" : text;
  free(text);
  cJSON_Delete(json);
  return out;
}

std::string quoted(const std::string &text) {
  return printAndDelete(cJSON_CreateString(text.c_str()), false);
}

void maskSecrets(cJSON *json) {
  for (cJSON *child = json == nullptr ? nullptr : json->child; child != nullptr;
       child = child->next) {
    // Array items have no name, so the null test must come before isSecretName, which takes a
    // std::string. Whatever is not masked here is searched in turn; a plain value has no children,
    // which ends the recursion.
    if (child->string != nullptr && isSecretName(child->string) && cJSON_IsString(child)) {
      cJSON_SetValuestring(child, kMasked);
    } else {
      maskSecrets(child);
    }
  }
}

// Lines only in |a| with "-", lines only in |b| with "+", in order (longest common subsequence),
// each shown as the same line of |shownA| or |shownB|.
std::vector<std::string> diffLines(const std::vector<std::string> &a,
                                   const std::vector<std::string> &b,
                                   const std::vector<std::string> &shownA,
                                   const std::vector<std::string> &shownB) {
  std::vector<std::string> out;
  if ((a.size() + 1) * (b.size() + 1) > kMaxDiffCells) {
    out.push_back("(" + std::to_string(a.size()) + " lines -> " + std::to_string(b.size()) +
                  " lines)");
    return out;
  }
  // lcs[i][j] is the length of the longest common subsequence of |a| from line i and |b| from line
  // j. The extra row and column stand for the empty tails and stay 0; filling from the end has the
  // three neighbours ready for each cell.
  std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = b.size(); j-- > 0;) {
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  // Walks the table from the start. On a tie the removal goes first, so replacing x by y reads
  // "-x" then "+y". The unmasked lines are compared and the shown ones printed, so |shownA| and
  // |shownB| must have as many lines as |a| and |b|.
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i;
      ++j;
    } else if (i < a.size() && (j == b.size() || lcs[i + 1][j] >= lcs[i][j + 1])) {
      out.push_back("-" + shownA[i++]);
    } else {
      out.push_back("+" + shownB[j++]);
    }
  }
  return out;
}

// In a JSON file, the string value of a member whose name holds a password, as the store file
// has it ("MIB_PPPOE_PASS": "..."), masked; and the digits of the object that the store file
// writes for a text that is not UTF-8 ("MIB_PPPOE_PASS": {"hex": "..."}). A whole file is
// masked before it is split into lines, so the digits are masked on a line of their own too,
// whatever password they hold: one the call never saw included.
std::string maskSecretMember(const std::string &text) {
  std::string out = text;
  size_t from = 0;
  for (;;) {
    size_t open = out.find('"', from);
    if (open == std::string::npos) return out;
    size_t close = out.find('"', open + 1);
    if (close == std::string::npos) return out;
    size_t colon = out.find_first_not_of(" \t", close + 1);
    // Moved on before any test, so each continue below resumes after this quoted text and the loop
    // always advances. A name that is not secret is passed over, and the strings inside its value
    // are tried next.
    from = close + 1;
    if (colon == std::string::npos || out[colon] != ':' ||
        !isSecretName(out.substr(open + 1, close - open - 1))) {
      continue;
    }
    size_t value = out.find_first_not_of(" \t\r\n", colon + 1);
    if (value != std::string::npos && out[value] == '{') {
      size_t hexName = out.find_first_not_of(" \t\r\n", value + 1);
      // An object of another form is not masked as a whole; the scan goes on into it and judges
      // its members by their own names.
      if (hexName == std::string::npos || out.compare(hexName, 5, "\"hex\"") != 0) continue;
      size_t hexColon = out.find_first_not_of(" \t\r\n", hexName + 5);
      if (hexColon == std::string::npos || out[hexColon] != ':') continue;
      value = out.find_first_not_of(" \t\r\n", hexColon + 1);
    }
    if (value == std::string::npos || out[value] != '"') continue;
    // A backslash takes the next character with it, so an escaped quote does not end the value.
    // When the text ends in a backslash, |end| lands one past the end, which std::min corrects
    // below. A value without a closing quote is masked to the end of the text.
    size_t end = value + 1;
    while (end < out.size() && out[end] != '"') end += out[end] == '\\' ? 2 : 1;
    out.replace(value + 1, std::min(end, out.size()) - value - 1, kMasked);
    // Past the opening quote, the mask and the closing quote, so the closing quote is not taken
    // for the start of a new name.
    from = value + 1 + strlen(kMasked) + 1;
  }
}

// Builds the trace. Every line goes through it: the passwords of the call are masked wherever
// they show (a file, a command, a printed line), and control characters are escaped so that a
// text from a request or a file can neither forge trace lines nor drive the terminal.
class TraceWriter {
 public:
  // Collects the secrets before the first line is written, because clean() hides only those it
  // already knows. Both store states are read, so a password that the call replaced is hidden as
  // well as the new one.
  explicit TraceWriter(const CallRecord &r) {
    for (const auto &[name, value] : r.vars) {
      if (isSecretName(name)) addSecret(value);
    }
    for (const std::map<int, Value> *values : {&r.storeBefore, &r.storeAfter}) {
      for (const auto &[id, value] : *values) {
        const MibItem *item = findMibItem(id);
        if (item != nullptr && item->kind == MibKind::kText && isSecretName(item->name)) {
          addSecret(std::string(value.begin(), value.end()));
        }
      }
    }
  }

  void header(const std::string &text) { out_ += clean(text) + "\n"; }
  void line(const char *label, const std::string &text) {
    std::string padded = label;
    padded.resize(9, ' ');
    out_ += "  " + padded + clean(text) + "\n";
  }
  void detail(const std::string &text) { out_ += "             " + clean(text) + "\n"; }
  const std::string &text() const { return out_; }

 private:
  // Each form the text takes in what the trace shows: as it is, as a JSON file escapes it,
  // and in the hexadecimal form of a store text that is not UTF-8.
  void addSecret(const std::string &secret) {
    // An empty secret would be found at every position, and the replacing loop in clean() would
    // never end.
    if (secret.empty() || secret == kMasked) return;
    secrets_.push_back(secret);
    std::string json = quoted(secret);
    if (json.size() >= 2) json = json.substr(1, json.size() - 2);
    // Only a text that JSON escapes needs the second form: p"w is also searched for as p\"w.
    if (json != secret) secrets_.push_back(json);
    if (!isValidUtf8(secret)) {
      secrets_.push_back(
          hexText(reinterpret_cast<const unsigned char *>(secret.data()), secret.size()));
    }
  }
  // Control characters are escaped last: the secrets are kept unescaped, so one holding such a
  // character would no longer be found in escaped text.
  std::string clean(const std::string &text) const {
    std::string masked = maskSecretMember(text);
    for (const std::string &secret : secrets_) {
      // The search resumes after the mask just written; otherwise a password such as "*" would be
      // found in its own replacement without end.
      for (size_t at = masked.find(secret); at != std::string::npos;
           at = masked.find(secret, at + strlen(kMasked))) {
        masked.replace(at, secret.size(), kMasked);
      }
    }
    return escapeControls(masked);
  }

  std::string out_;
  std::vector<std::string> secrets_;
};

// The lines of a file as the trace shows them: masked as a whole (see maskSecretMember), or
// line by line when that would join lines (quotes that span lines in a file that is not JSON).
std::vector<std::string> shownLines(const std::string &content) {
  std::vector<std::string> lines = splitLines(content);
  std::vector<std::string> masked = splitLines(maskSecretMember(content));
  // diffLines picks shown lines by the index of the real ones, so the counts must agree. Masking a
  // value that spans lines removes line breaks; the plain lines are then returned, and TraceWriter
  // masks each as it is written.
  return masked.size() == lines.size() ? masked : lines;
}

void storeLines(const CallRecord &r, TraceWriter *out) {
  std::vector<int> seen;
  for (int id : r.storeWrites) {
    // An item written several times is reported once, at the place of its first write, with the
    // number of writes.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    const MibItem *item = findMibItem(id);
    if (item == nullptr) continue;
    size_t times = static_cast<size_t>(std::count(r.storeWrites.begin(), r.storeWrites.end(), id));
    std::string suffix = times > 1 ? " (written " + std::to_string(times) + " times)" : "";
    auto before = r.storeBefore.find(id);
    auto after = r.storeAfter.find(id);
    // Stands in for an id absent from either state, so that it too can be described and compared
    // field by field.
    Value empty;
    auto oldFields = describeValue(*item, before == r.storeBefore.end() ? empty : before->second);
    auto newFields = describeValue(*item, after == r.storeAfter.end() ? empty : after->second);
    bool secret = isSecretName(item->name);
    bool changed = false;
    for (size_t k = 0; k < newFields.size() && k < oldFields.size(); ++k) {
      // Compares the real values, so a changed password still gets a line, reading "******** ->
      // ********".
      if (oldFields[k].second == newFields[k].second) continue;
      changed = true;
      std::string name = item->name;
      if (!newFields[k].first.empty()) name += "." + newFields[k].first;
      std::string from = secret ? kMasked : oldFields[k].second;
      std::string to = secret ? kMasked : newFields[k].second;
      out->line("store", name + ": " + from + " -> " + to + suffix);
      // The write count goes on the first changed field only, not on each field of the same item.
      suffix.clear();
    }
    // Compares the state before the call with the state after it, so a value changed and then put
    // back counts as unchanged.
    if (!changed) out->line("store", std::string(item->name) + ": unchanged" + suffix);
  }
  for (int id : r.storeRefused) {
    const MibItem *item = findMibItem(id);
    out->line("refused",
              "apmib_set " + (item == nullptr ? "of unknown id " + std::to_string(id)
                                              : std::string(item->name) + " (text does not fit)"));
  }
}

void fileLines(const CallRecord &r, TraceWriter *out) {
  std::vector<std::string> paths;
  for (const auto &[path, state] : r.filesBefore) paths.push_back(path);
  for (const auto &[path, state] : r.filesAfter) {
    // Adds only the paths new since the call, so each path is listed once. A path missing from one
    // state is therefore in the other, which is what tells removed from created below.
    if (r.filesBefore.count(path) == 0) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string &path : paths) {
    auto before = r.filesBefore.find(path);
    auto after = r.filesAfter.find(path);
    if (after == r.filesAfter.end()) {
      out->line("file", path + ": removed");
      continue;
    }
    if (before == r.filesBefore.end()) {
      out->line("file",
                path + ": created, " + std::to_string(after->second.content.size()) + " bytes");
      for (const std::string &l : shownLines(after->second.content)) out->detail("+" + l);
      continue;
    }
    if (before->second.content == after->second.content) {
      // Equal content with another modification time means the file was written again; with the
      // same time it gets no line at all.
      if (before->second.mtimeNs != after->second.mtimeNs) {
        out->line("file", path + ": rewritten, unchanged");
      }
      continue;
    }
    out->line("file", path + ": changed, " + std::to_string(before->second.content.size()) +
                          " -> " + std::to_string(after->second.content.size()) + " bytes");
    for (const std::string &l :
         diffLines(splitLines(before->second.content), splitLines(after->second.content),
                   shownLines(before->second.content), shownLines(after->second.content))) {
      out->detail(l);
    }
  }
}

}  // namespace

bool isSecretName(const std::string &name) {
  // Matches anywhere in the name and in either case, so "MIB_PPPOE_PASS" and "userPassword" are
  // secret, and so is a name like "passthrough".
  return asciiLowercase(name).find("pass") != std::string::npos;
}

// Members keep the order they are added in: wait "3", an empty reserv and result 0 give
// {"wait":"3","reserv":"","result":0}.
std::string setReplyText(const CallRecord &record) {
  cJSON *json = cJSON_CreateObject();
  cJSON_AddItemToObject(json, "wait", cJSON_CreateString(record.wait.c_str()));
  cJSON_AddItemToObject(json, "reserv", cJSON_CreateString(record.reserv.c_str()));
  cJSON_AddItemToObject(json, "result", cJSON_CreateNumber(record.result));
  return printAndDelete(json, false);
}

std::string noReplyErrorText(const CallRecord &record) {
  cJSON *json = cJSON_CreateObject();
  std::string message =
      record.handler + " returned " + std::to_string(record.result) + " without a reply";
  cJSON_AddItemToObject(json, "error", cJSON_CreateString(message.c_str()));
  cJSON_AddItemToObject(json, "handler", cJSON_CreateString(record.handler.c_str()));
  cJSON_AddItemToObject(json, "result", cJSON_CreateNumber(record.result));
  cJSON *output = cJSON_CreateArray();
  for (const std::string &l : record.printed)
    cJSON_AddItemToArray(output, cJSON_CreateString(l.c_str()));
  // The array now belongs to |json| and is freed with it.
  cJSON_AddItemToObject(json, "output", output);
  return printAndDelete(json, false);
}

std::string errorText(const std::string &message) {
  cJSON *json = cJSON_CreateObject();
  cJSON_AddItemToObject(json, "error", cJSON_CreateString(message.c_str()));
  return printAndDelete(json, false);
}

std::string formatTrace(const CallRecord &r) {
  TraceWriter out(r);
  out.header("== " + r.handler);
  std::string vars;
  for (const auto &[name, value] : r.vars) {
    if (!vars.empty()) vars += " ";
    // Quoting keeps a value with spaces apart from the next variable, as the pairs are joined by
    // single spaces.
    vars += name + "=" + (isSecretName(name) ? std::string(kMasked) : quoted(value));
  }
  out.line("vars", vars.empty() ? "(none)" : vars);
  storeLines(r, &out);
  fileLines(r, &out);
  for (const std::string &c : r.commands) out.line("command", c);
  for (const std::string &p : r.printed) out.line("printed", p);
  for (const InitRun &run : r.initRuns) {
    out.line("init",
             run.command + (run.status < 0 ? ": not run" : ": exit " + std::to_string(run.status)));
    for (const std::string &l : run.output) out.detail(l);
  }
  switch (r.reply) {
    case ReplyKind::kNone:
      out.line("reply", "(none)");
      break;
    case ReplyKind::kSet:
      out.line("reply", "set: wait " + quoted(r.wait) + ", " + quoted(r.reserv));
      break;
    case ReplyKind::kGet: {
      cJSON *json = cJSON_Parse(r.getJson.c_str());
      // A text that does not parse is shown as it came, with the masking that every line gets. A
      // parsed one has its secret members masked by name first, at any depth.
      if (json == nullptr) {
        out.line("reply", "get, not JSON: " + r.getJson);
      } else {
        maskSecrets(json);
        out.line("reply", "get: " + printAndDelete(json, false));
      }
      break;
    }
  }
  if (r.extraReplies > 0) {
    out.line("warning", std::to_string(r.extraReplies) + " more replies after the first, dropped");
  }
  out.line("result", std::to_string(r.result));
  return out.text();
}

}  // namespace devhost
