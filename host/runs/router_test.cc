/*
 * Runs applyReport over a table of printed lines and compares the whole header string for each
 * row, so order, separators and percent-encoding are all pinned exactly. The rows cover lines that
 * are skipped, two services joined in one header, and reasons that hold separators, non-ASCII
 * bytes or nothing.
 */
#include "host/runs/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devhost {
namespace {

struct ReportCase {
  const char *what;
  std::vector<std::string> output;
  const char *header;
};

TEST(ApplyReport, HeaderOfTheReportLines) {
  const ReportCase cases[] = {
      {"no report, no header", {"init: started radvd on br0 (pid 7)"}, ""},
      {"log lines between report lines are left out",
       {"init: refused", "report: router-advertisements refused: the MTU 9000",
        "init: started dhcp6s", "report: dhcpv6-server kept: dhcp6s runs (pid 9)"},
       "router-advertisements=refused:the%20MTU%209000, "
       "dhcpv6-server=kept:dhcp6s%20runs%20%28pid%209%29"},
      {"a comma, a colon and a percent sign in a reason cannot split an entry",
       {"report: wan failed: a, b: 50%"},
       "wan=failed:a%2C%20b%3A%2050%25"},
      {"bytes beyond ASCII are encoded byte by byte as UTF-8",
       {"report: dns started: caf\xc3\xa9 \\x0a"},
       "dns=started:caf%C3%A9%20%5Cx0a"},
      {"an empty reason", {"report: tunnel off: "}, "tunnel=off:"},
      {"a line that only looks like a report is not one",
       {"report: Bad State: x", "report: nostate", "reportx: wan off: y", "report:  off: z"},
       ""},
  };
  for (const ReportCase &c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row, and
    // |what| tells them apart.
    EXPECT_EQ(applyReport(c.output), c.header) << c.what;
  }
}

}  // namespace
}  // namespace devhost
