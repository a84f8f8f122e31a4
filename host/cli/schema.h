// The module's tables of request variables and readout keys, as one JSON document: what the
// pages' models of the writers, the browser tests and docs/inputs.md are made from.
#ifndef IPV6_HOST_CLI_SCHEMA_H_
#define IPV6_HOST_CLI_SCHEMA_H_

#include <string>

namespace devhost {

// The document, printed with two-space-free cJSON formatting and a final newline.
std::string schemaJson();

// The tables of docs/inputs.md made from it, one Markdown table a writer and one for the
// settings readout, between their headings.
std::string schemaMarkdown();

// ipv6-devhost schema [--markdown]: prints one of them; 0, or 125 for other words.
int runSchemaCommand(int argc, char **argv);

}  // namespace devhost

#endif  // IPV6_HOST_CLI_SCHEMA_H_
