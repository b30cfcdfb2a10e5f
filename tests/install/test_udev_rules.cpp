// The udev rules file grants access to every USB device of the model table (vendor 0547, each
// product id of every row) and to the ST4 guide accessory, and to nothing else: a product id
// added to the table without its rule fails here. Each rule gives the seat user access
// ("uaccess") and the plugdev group read and write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sdk/device/model.h"

namespace {

using Ids = std::pair<std::string, std::string>;  // vendor, product: 4 lower-case hex digits

// The ST4 guide accessory the library opens through hidraw (sdk/camera/st4_port.cpp).
const Ids kAccessory{"10c4", "82cd"};

std::string hex4(uint16_t v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

struct Rules {
    std::map<std::string, std::set<Ids>> bySubsystem;  // "usb" / "hidraw" -> ids
    std::vector<std::string> problems;
};

// Reads the rule lines: each names a subsystem, a vendor and a product id, and grants access.
Rules readRules(const std::string& path)
{
    Rules r;
    std::ifstream in(path);
    if (!in) {
        r.problems.push_back("cannot read " + path);
        return r;
    }
    const std::regex subsystem(R"re(SUBSYSTEM=="([a-z]+)")re");
    const std::regex vendor(R"re(ATTRS?\{idVendor\}=="([^"]*)")re");
    const std::regex product(R"re(ATTRS?\{idProduct\}=="([^"]*)")re");
    const std::regex id4("^[0-9a-f]{4}$");
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::smatch s, v, p;
        if (line.empty() || line[0] == '#' || !std::regex_search(line, v, vendor))
            continue;
        const std::string where = "line " + std::to_string(n) + ": ";
        if (!std::regex_search(line, s, subsystem) || !std::regex_search(line, p, product)) {
            r.problems.push_back(where + "a vendor without subsystem or product");
            continue;
        }
        // sysfs gives the ids as four lower-case hex digits, and udev compares them as text.
        if (!std::regex_match(v[1].str(), id4) || !std::regex_match(p[1].str(), id4))
            r.problems.push_back(where + "ids must be four lower-case hex digits");
        if (line.find("TAG+=\"uaccess\"") == std::string::npos)
            r.problems.push_back(where + "no uaccess tag");
        if (line.find("GROUP=\"plugdev\"") == std::string::npos || line.find("MODE=\"0660\"") == std::string::npos)
            r.problems.push_back(where + "no plugdev read-write access");
        if (s[1] == "usb" && line.find("ENV{DEVTYPE}==\"usb_device\"") == std::string::npos)
            r.problems.push_back(where + "a usb rule must match the device, not its interfaces");
        if (!r.bySubsystem[s[1]].insert({v[1], p[1]}).second)
            r.problems.push_back(where + "repeats " + v[1].str() + ":" + p[1].str());
    }
    return r;
}

std::string rulesPath()
{
    const char* src = std::getenv("QV_SOURCE_DIR");
    return std::string(src ? src : ".") + "/resources/udev/70-quendelvis.rules";
}

}  // namespace

TEST(UdevRules, EveryModelTableIdAndTheAccessoryHaveTheirRule)
{
    ModelTableInit();
    std::set<Ids> table;
    for (ModelRecord** m = ModelList; *m; ++m)
        for (uint16_t pid : (*m)->pid)
            if (pid)
                table.insert({hex4(QV_USB_VENDOR), hex4(pid)});
    ASSERT_GE(table.size(), 40u) << "the model table is not filled";

    const Rules rules = readRules(rulesPath());
    for (const std::string& p : rules.problems)
        ADD_FAILURE() << p;

    std::set<Ids> usb = rules.bySubsystem.count("usb") ? rules.bySubsystem.at("usb") : std::set<Ids>{};
    EXPECT_EQ(usb.erase(kAccessory), 1u) << "no usb rule for the guide accessory";
    for (const Ids& id : table)
        EXPECT_TRUE(usb.count(id)) << "no rule for " << id.first << ":" << id.second;
    for (const Ids& id : usb)
        EXPECT_TRUE(table.count(id)) << "a rule for " << id.first << ":" << id.second << ", which the table lacks";

    const std::set<Ids> hidraw = rules.bySubsystem.count("hidraw") ? rules.bySubsystem.at("hidraw") : std::set<Ids>{};
    EXPECT_EQ(hidraw, std::set<Ids>{kAccessory}) << "the guide accessory's hidraw node needs its rule";
    EXPECT_EQ(rules.bySubsystem.size(), 2u) << "rules only for usb and hidraw";
}
