/*
 * Builds the benchmark files by saving one rule file through the program's own TInstances and
 * TInstanceMgrs, copying it for every other manager, and writing the manager file directly with
 * pugixml, then totals the files' sizes in bytes. Set() holds a single instance as a
 * function-local static, so generation happens on its first call and every later call shares the
 * same folder.
 */
#pragma once
// The hosting set of the benchmarks: a manager file of 1,000 managers, each
// with its own rule file of 10 rules with schedules and the 23 response
// languages, generated once into a temporary folder.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/xml_file.h"
#include "support/sandbox.h"

namespace brevora::bench_support {

namespace fs = std::filesystem;

constexpr int kManagers = 1000;
constexpr int kRulesPerFile = 10;

// The generated hosting set, made once for all benchmarks.
struct HostingSet {
  // The files go to a folder below the temporary one (empty: the folder itself).
  explicit HostingSet(const std::string& below = "") : place(folder.path() / below) {
    fs::create_directories(place);
    const std::string first = RuleFile(0);
    {
      TInstanceMgrs one;
      one.InitEmpty(first);
      // The iID of 1 matches the 1 passed to each rule's SetInstanceMgr, so the saved rules belong
      // to this one manager.
      one.GetItem(0).iID = 1;
      TInstances rules;
      for (int r = 0; r < kRulesPerFile; ++r) {
        TInstance& rule = rules.Add();
        rule.SetInstanceMgr(1, "Customer");
        rule.InstanceName = "Rule " + std::to_string(r);
        rule.IncEMailServer = "imap" + std::to_string(r) + ".customer.example";
        rule.IncEMailAccount = "activation" + std::to_string(r) + "@customer.example";
        rule.IncEMailPassword = "mailbox-password";
        rule.SupervisorAddress = "boss@customer.example\r\ndeputy@customer.example";
        rule.CCAddresses = "cc1@customer.example\r\ncc2@customer.example";
        for (const char* at : {"1899-12-30 06:00:00", "1899-12-30 18:30:00"}) {
          TSchedule& schedule = rule.Schedules.Add();
          schedule.Schedulename = std::string("At ") + at;
          schedule.RunMode = TSchedule::kRunModeDaily;
          TryTextToDateTime(at, schedule.RunDailyAt);
          schedule.RunEveryXMinutes = true;
          schedule.RunMinutes = 60;
        }
        rule.ResponseLanguages.Init();
      }
      if (!rules.SaveToXML(one))
        throw std::runtime_error("cannot write " + first);
    }
    // Managers 1 to 999 get byte copies of file 0, so every rule file holds the same ten rules and
    // only one is serialised.
    for (int m = 1; m < kManagers; ++m)
      fs::copy_file(first, RuleFile(m));

    pugi::xml_document doc;
    pugi::xml_node list = doc.append_child("BrevoraManager").append_child("InstanceMgrs");
    for (int m = 0; m < kManagers; ++m) {
      pugi::xml_node mgr = list.append_child("InstanceMgr");
      mgr.append_attribute("name").set_value(("Customer " + std::to_string(m)).c_str());
      mgr.append_child("Configfile").text().set(RuleFile(m).c_str());
      mgr.append_child("PollLimitInMinPerSchedule").text().set("15");
      mgr.append_child("LimitNoOfSchedules").text().set("5");
      mgr.append_child("LimitNoOfInstances").text().set("20");
    }
    SaveXmlFile(doc, ManagerFile(), XmlFileAccess::Shared);

    // Counts every entry directly in place, manager file included; with an empty below that is the
    // temporary folder itself.
    for (const auto& entry : fs::directory_iterator(place))
      bytes += static_cast<double>(fs::file_size(entry.path()));
  }

  std::string RuleFile(int m) const {
    return (place / ("customer-" + std::to_string(m) + ".xml")).string();
  }
  std::string ManagerFile() const { return (place / "BrevoraManager.xml").string(); }

  // Must stay declared before place: members initialise in declaration order and place is built
  // from folder.path() in the constructor's initialiser list.
  test_support::TempFolder folder;
  fs::path place;
  double bytes = 0;
};

inline HostingSet& Set() {
  static HostingSet set;
  return set;
}

}  // namespace brevora::bench_support
