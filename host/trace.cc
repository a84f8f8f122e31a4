/*
 * Turns the record of one handler call into text: JSON replies for the front ends and a labelled,
 * line-by-line trace for people. formatTrace goes through the record in a fixed order and hands
 * one output string to the store and file helpers, which append to it, so the order of the calls
 * is the order of the trace. Effects are worked out by comparing the before and after snapshots in
 * the record, which is itself never changed. Values under a name that isSecretName accepts are
 * masked in the variables, in the store lines and in a get reply that parses as JSON.
 */
#include "host/trace.h"

#include <ctype.h>
#include <stdlib.h>

#include <algorithm>

namespace devhost {
namespace {

// The mask has one length whatever the value, so the trace does not show how long a password is.
constexpr char kMasked[] = "********";
// Bounds the table in diffLines, whose size is the product of both line counts, each plus one. Two
// files of 499 lines need 500 * 500 = 250000 cells and are still compared; one more line in either
// gives only the summary.
constexpr size_t kMaxDiffCells = 250000;

// Takes ownership of the whole tree, so a caller must not use json afterwards. The printed text is
// a separate heap buffer that has to be freed too; when printing fails it is null and the result
// is an empty string.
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

// Changes the tree in place, going down through objects and arrays. Array elements carry no name,
// hence the null test before isSecretName.
void maskSecrets(cJSON *json) {
  for (cJSON *child = json == nullptr ? nullptr : json->child; child != nullptr;
       child = child->next) {
    if (child->string != nullptr && isSecretName(child->string) && cJSON_IsString(child)) {
      cJSON_SetValuestring(child, kMasked);
    } else {
      maskSecrets(child);
    }
  }
}

// Lines only in |a| with "-", lines only in |b| with "+", in order (longest common subsequence).
std::vector<std::string> diffLines(const std::vector<std::string> &a,
                                   const std::vector<std::string> &b) {
  std::vector<std::string> out;
  if ((a.size() + 1) * (b.size() + 1) > kMaxDiffCells) {
    out.push_back("(" + std::to_string(a.size()) + " lines -> " + std::to_string(b.size()) +
                  " lines)");
    return out;
  }
  // lcs[i][j] is the length of the longest common subsequence of a from line i and b from line j.
  // The extra row and column stay 0 for an exhausted side, and filling from the end has the three
  // neighbours ready.
  std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = b.size(); j-- > 0;) {
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  // Walks forward along a longest match. On a tie the line of a goes first, so {x} against {y}
  // gives "-x", then "+y". The test for j == b.size() must come before the table lookup, since
  // lcs[i][j + 1] would then lie past the row.
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i;
      ++j;
    } else if (i < a.size() && (j == b.size() || lcs[i + 1][j] >= lcs[i][j + 1])) {
      out.push_back("-" + a[i++]);
    } else {
      out.push_back("+" + b[j++]);
    }
  }
  return out;
}

void line(std::string *out, const char *label, const std::string &text) {
  std::string padded = label;
  // Pads the label so that the texts line up. A label longer than nine characters would be cut;
  // the longest ones used here have seven.
  padded.resize(9, ' ');
  *out += "  " + padded + text + "\n";
}

void detail(std::string *out, const std::string &text) {
  *out += "             " + text + "\n";
}

void storeLines(const CallRecord &r, std::string *out) {
  std::vector<int> seen;
  for (int id : r.storeWrites) {
    // An id written several times is reported once, at the place of its first write, because the
    // snapshots hold only the state before and after the call.
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    const MibItem *item = findMibItem(id);
    if (item == nullptr) continue;
    size_t times = static_cast<size_t>(std::count(r.storeWrites.begin(), r.storeWrites.end(), id));
    std::string suffix = times > 1 ? " (written " + std::to_string(times) + " times)" : "";
    auto before = r.storeBefore.find(id);
    auto after = r.storeAfter.find(id);
    Value empty;
    auto oldFields = describeValue(*item, before == r.storeBefore.end() ? empty : before->second);
    auto newFields = describeValue(*item, after == r.storeAfter.end() ? empty : after->second);
    bool secret = isSecretName(item->name);
    bool changed = false;
    // Fields are paired by position, and one without a name of its own is shown under the item's
    // name alone.
    for (size_t k = 0; k < newFields.size() && k < oldFields.size(); ++k) {
      if (oldFields[k].second == newFields[k].second) continue;
      changed = true;
      std::string name = item->name;
      if (!newFields[k].first.empty()) name += "." + newFields[k].first;
      // A changed secret still gets its line, with the mask on both sides of the arrow, so the
      // change shows but not the values.
      std::string from = secret ? kMasked : oldFields[k].second;
      std::string to = secret ? kMasked : newFields[k].second;
      line(out, "store", name + ": " + from + " -> " + to + suffix);
      // The write count belongs to the item, so only its first changed field carries it.
      suffix.clear();
    }
    if (!changed) line(out, "store", std::string(item->name) + ": unchanged" + suffix);
  }
  for (int id : r.storeRefused) {
    const MibItem *item = findMibItem(id);
    line(out, "refused",
         "apmib_set " + (item == nullptr ? "of unknown id " + std::to_string(id)
                                         : std::string(item->name) + " (text does not fit)"));
  }
}

void fileLines(const CallRecord &r, std::string *out) {
  std::vector<std::string> paths;
  for (const auto &[path, state] : r.filesBefore) paths.push_back(path);
  for (const auto &[path, state] : r.filesAfter) {
    if (r.filesBefore.count(path) == 0) paths.push_back(path);
  }
  // Created files were appended after those that existed before; sorting puts them in their places
  // by path.
  std::sort(paths.begin(), paths.end());
  for (const std::string &path : paths) {
    auto before = r.filesBefore.find(path);
    auto after = r.filesAfter.find(path);
    if (after == r.filesAfter.end()) {
      line(out, "file", path + ": removed");
      continue;
    }
    if (before == r.filesBefore.end()) {
      line(out, "file",
           path + ": created, " + std::to_string(after->second.content.size()) + " bytes");
      for (const std::string &l : splitLines(after->second.content)) detail(out, "+" + l);
      continue;
    }
    if (before->second.content == after->second.content) {
      // Equal content with a new modification time means the file was written again with the same
      // bytes. With the time equal too, the file gets no line.
      if (before->second.mtimeNs != after->second.mtimeNs) {
        line(out, "file", path + ": rewritten, unchanged");
      }
      continue;
    }
    line(out, "file",
         path + ": changed, " + std::to_string(before->second.content.size()) + " -> " +
             std::to_string(after->second.content.size()) + " bytes");
    // Line ends are gone after splitLines, so "a\n" becoming "a" shows 2 -> 1 bytes above and no
    // differing lines here.
    for (const std::string &l :
         diffLines(splitLines(before->second.content), splitLines(after->second.content))) {
      detail(out, l);
    }
  }
}

}  // namespace

std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then becomes size + 1 and
    // ends the loop. "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool isSecretName(const std::string &name) {
  std::string lower = name;
  // tolower is undefined for negative values other than EOF, which a plain char above 0x7f can be,
  // hence the cast to unsigned char.
  for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower.find("pass") != std::string::npos;
}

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
  // From here the object owns the array, so the single delete in printAndDelete frees both.
  cJSON_AddItemToObject(json, "output", output);
  return printAndDelete(json, false);
}

std::string errorText(const std::string &message) {
  cJSON *json = cJSON_CreateObject();
  cJSON_AddItemToObject(json, "error", cJSON_CreateString(message.c_str()));
  return printAndDelete(json, false);
}

std::string formatTrace(const CallRecord &r) {
  std::string out = "== " + r.handler + "\n";
  std::string vars;
  for (const auto &[name, value] : r.vars) {
    if (!vars.empty()) vars += " ";
    // Quoting escapes line breaks and marks where a value ends, so a value with spaces cannot be
    // taken for the next variable.
    vars += name + "=" + (isSecretName(name) ? std::string(kMasked) : quoted(value));
  }
  line(&out, "vars", vars.empty() ? "(none)" : vars);
  storeLines(r, &out);
  fileLines(r, &out);
  for (const std::string &c : r.commands) line(&out, "command", c);
  for (const std::string &p : r.printed) line(&out, "printed", p);
  for (const InitRun &run : r.initRuns) {
    line(&out, "init",
         run.command + (run.status < 0 ? ": not run" : ": exit " + std::to_string(run.status)));
    for (const std::string &l : run.output) detail(&out, l);
  }
  switch (r.reply) {
    case ReplyKind::kNone:
      line(&out, "reply", "(none)");
      break;
    case ReplyKind::kSet:
      line(&out, "reply", "set: wait " + quoted(r.wait) + ", " + quoted(r.reserv));
      break;
    case ReplyKind::kGet: {
      cJSON *json = cJSON_Parse(r.getJson.c_str());
      if (json == nullptr) {
        line(&out, "reply", "get, not JSON: " + r.getJson);
      } else {
        // Masking has to come before printing, which also deletes the tree. The reply is shown as
        // printed again from the tree, so its spacing may differ from getJson.
        maskSecrets(json);
        line(&out, "reply", "get: " + printAndDelete(json, false));
      }
      break;
    }
  }
  if (r.extraReplies > 0) {
    line(&out, "warning",
         std::to_string(r.extraReplies) + " more replies after the first, dropped");
  }
  line(&out, "result", std::to_string(r.result));
  return out;
}

}  // namespace devhost
