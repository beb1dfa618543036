/*
 * Writes the process's log file. The settings are registry-backed TQSReg values kept in a vector
 * indexed by LogSetting and read once at construction. Each line goes through PrepareLine, which
 * checks the switches and the level, builds the stamped header, and opens or rolls the file.
 * WriteLine then appends the line with CRLF and flushes. A file name joins the log folder, a
 * header, a period part (set by the rolling mode or a date pattern), an optional random base-36
 * suffix and an ending. Several paths take fLock again while holding it (Log → PrepareLine →
 * MakeLogFileName, EndLog → CloseLogFile), so the lock must stay re-entrant.
 */
#include "logging/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "foundation/digits.h"
#include "foundation/error_report.h"
#include "foundation/folders.h"
#include "foundation/time_stamp_token.h"
#include "logging/log_folder.h"
#include "logging/log_settings.h"
#include "logging/safe_file.h"

namespace brevora {

namespace {
constexpr int kMaxOpenAttempts = 11;  // the plain name and ten suffixed names
// How many random suffixes are drawn in search of a free name before opening gives up.
constexpr int kMaxSuffixDraws = 101;
constexpr int kSuffixRange = 1679616;  // 36^4: four base-36 digits

// The log whose ErrorOut receives the foundation's error reports.
TLog* gReportingLog = nullptr;

std::string Repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i)
    result += text;
  return result;
}

// "yyyy-mm-dd; hh:mm:ss" without going through the pattern formatter: this
// runs for every line.
std::string StampText(TDateTime moment) {
  // Whole seconds only: the milliseconds are decoded but not shown, and snprintf stays within the
  // 32 bytes.
  int year, month, day, hour, minute, second, millisecond;
  DecodeDate(moment, year, month, day);
  DecodeTime(moment, hour, minute, second, millisecond);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d; %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return text;
}

std::string ThreadIdText() {
  // The kernel's thread id, the number system tools show, not the std::thread::id.
  return std::to_string(static_cast<long>(syscall(SYS_gettid)));
}

std::string DefaultLogPath(std::string_view appName) {
  // An empty application name takes the folder that the log-folder rules pick; a named one gets
  // "<user app data>/<name>/log/".
  if (appName.empty())
    return DefaultLogFolder(CurrentLogFolderFacts());
  return WithTrailingPathDelimiter(GetUserAppDataFolder()) + std::string(appName) + "/log/";
}

// The settings in LogSetting order, each read once and then cached.
std::vector<TQSReg> MakeLogSettings(RegistryRoot root, std::string_view key,
                                    std::string_view appName) {
  // The helpers bind the key and the root, so each entry below names only its value name and its
  // default.
  auto text = [&](std::string_view name, std::string_view def) {
    return TQSReg::String(key, name, def, root, -1);
  };
  auto number = [&](std::string_view name, int def) {
    return TQSReg::Integer(key, name, def, root, -1);
  };
  auto flag = [&](std::string_view name, bool def) {
    return TQSReg::Boolean(key, name, def, root, -1);
  };
  // A week from today; ReadAllSettings replaces this default with today plus the stored check
  // interval.
  const TQSReg nextLogCheck =
      TQSReg::DateTime(key, "NextLogCheck", DatePart(NowDateTime()) + 7, root, -1);

  // The order must match LogSetting: Setting() indexes this vector by the enum's value, and
  // ErrorClassSetting relies on each Log.../Show... pair standing side by side.
  std::vector<TQSReg> settings = {
      flag("LoggingEnabled", false),
      flag("ErrorShowEnabled", true),
      number("LogLevel", 256),
      text("LogPath", DefaultLogPath(appName)),
      text("LogFileNameHeader", ""),
      text("LogFileNameDateFormat", "yyyy-mm-dd-hh"),
      text("LogFileNameEnding", ".log"),
      number("MinLogFiles", 10),
      number("MinLogDays", 50),
      number("MaxLogSpaceInKB", 3000),
      number("IntervalDaysCheckLog", 7),
      flag("AutoDeleteLogFiles", false),
      flag("LogTimer", true),
      number("LogDebugError", 1),
      number("ShowDebugError", 1),
      number("LogInfoError", 1),
      number("ShowInfoError", 1),
      number("LogNormalError", 1),
      number("ShowNormalError", 1),
      number("LogBadError", 1),
      number("ShowBadError", 1),
      number("LogInternalError", 1),
      number("ShowInternalError", 1),
      number("LogCriticalError", 1),
      number("ShowCriticalError", 1),
      number("LogDeadlyError", 1),
      number("ShowDeadlyError", 1),
      flag("LogDebug", true),
      flag("LogInformation", true),
      flag("LogUserAction", true),
      flag("LogWarn", true),
      flag("LogError", true),
      flag("LogCallstack", false),
      number("StacksizeMax", 200),
      number("StacksizeMin", 50),
      number("StacksizeDel", 100),
      text("StackRemoved", "**REMOVED**"),
      number("StackSearch", 20),
      number("StackStep", 20),
      flag("UseIndention", true),
      text("Indention", "  "),
      text("DebugS", ""),
      nextLogCheck,
      number("RollingMode", 2),
      number("NoOfRollingFilesToKeep", 10),
      number("LogPctFirstInfoSecs", 60),
      number("LogPctSecondInfoMins", 10),
      number("LogPctPercentage", 10),
      number("LogPctDiffInfoSecs", 60),
      number("LogPctLoglevel", 1000),
  };
  return settings;
}
}  // namespace

TLog::TLog(RegistryRoot hkey_Root, std::string_view sRegPath, std::string_view sProgName,
           std::string_view sAppName)
    : hkeyRoot(hkey_Root),
      sRegistryPath(sRegPath),
      sProgramName(sProgName),
      fSettings(MakeLogSettings(hkey_Root, sRegPath, sAppName)),
      fMainThread(std::this_thread::get_id()) {
  // The settings are read before the log registers itself; the newest TLog takes over the error
  // reports from any earlier one.
  ReadAllSettings();
  gReportingLog = this;
  // A report without a code becomes a plain error line; one with a code gets ErrorOut's framed
  // block.
  SetErrorReportSink([](const ErrorReport& report) {
    if (!gReportingLog)
      return;
    if (report.code.empty())
      gReportingLog->Error(report.output);
    else
      gReportingLog->ErrorOut(report.show, report.errorClass, report.output, report.code);
  });
}

TLog::~TLog() {
  // Only the log that currently receives the reports removes the sink, so destroying an older log
  // leaves a newer one's routing alone.
  if (gReportingLog == this) {
    SetErrorReportSink({});
    gReportingLog = nullptr;
  }
  std::lock_guard lock(fLock);
  if (tfLogFile)
    std::fclose(tfLogFile);
}

void TLog::ReadAllSettings() {
  TRegistry reg(true);
  // Only the settings before kFirstLazyLogSetting are read here; the loop order matters because
  // NextLogCheck's default uses IntervalDaysCheckLog, which comes before it.
  for (int i = 0; i < static_cast<int>(kFirstLazyLogSetting); ++i) {
    TQSReg& setting = fSettings[static_cast<size_t>(i)];
    if (i == static_cast<int>(LogSetting::NextLogCheck)) {
      // A first start checks the folder one interval from today (the
      // interval is read before this one).
      setting.dDefValue = DatePart(NowDateTime()) + Number(LogSetting::IntervalDaysCheckLog);
      setting.SetDefault();
    }
    // The log folder is only read: its default depends on where the program
    // runs from and who runs it, so it is worked out anew on every start
    // until an operator sets "LogPath".
    setting.IniAction(i == static_cast<int>(LogSetting::LogPath) ? 1 : 0, &reg);
    // A read that found no key still counts: the log reads its settings once
    // and never goes back to the store for them.
    if (setting.dtLastRead == 0)
      setting.dtLastRead = NowDateTime();
  }
}

TQSReg& TLog::Setting(LogSetting which) {
  // There is no range check: every LogSetting value must have an entry in fSettings.
  return fSettings[static_cast<size_t>(which)];
}
bool TLog::Flag(LogSetting which) {
  return Setting(which).GetAsBoolean();
}
int TLog::Number(LogSetting which) {
  return Setting(which).GetAsInteger();
}
std::string TLog::Text(LogSetting which) {
  return Setting(which).GetAsString();
}

std::vector<TQSReg*> TLog::AllSettings() {
  std::vector<TQSReg*> all;
  for (TQSReg& setting : fSettings)
    all.push_back(&setting);
  return all;
}

// ---------------------------------------------------------------- lines

bool TLog::IsLevelSwitchedOn(int iLogType) {
  // Named levels follow their own switch, dump lines share LogError's, and secure lines need a
  // current DebugS token. Any other number is a numbered level, written while it is at most
  // LogLevel: with the default 256, level 200 is written and 300 is not.
  switch (iLogType) {
    case kLevelDebug:
      return Flag(LogSetting::LogDebug);
    case kLevelTimer:
      return Flag(LogSetting::LogTimer);
    case kLevelInfo:
      return Flag(LogSetting::LogInformation);
    case kLevelUserAction:
      return Flag(LogSetting::LogUserAction);
    case kLevelWarn:
      return Flag(LogSetting::LogWarn);
    case kLevelError:
    case kLevelDump:
      return Flag(LogSetting::LogError);
    case kLevelCallstack:
      return Flag(LogSetting::LogCallstack);
    case kLevelSecure:
      return SecureDebugUnlocked(NowDateTime());
    default:
      return iLogType <= Number(LogSetting::LogLevel);
  }
}

std::string TLog::HeaderFor(int iLogType, const std::string& threadPart) {
  // Info, user, call stack and secure headers never carry the thread part; timer and dump lines
  // never get here.
  switch (iLogType) {
    case kLevelDebug:
      return " [Debug" + threadPart + "] ";
    case kLevelInfo:
      return " - ";
    case kLevelUserAction:
      return " [User] ";
    case kLevelWarn:
      return " [>>>WARN" + threadPart + "] ";
    case kLevelError:
      return " [*****Error" + threadPart + "] ";
    case kLevelCallstack:
      return " ";
    case kLevelSecure:
      return " [DebugS] ";
    default:
      return " [" + std::to_string(iLogType) + threadPart + "]: ";
  }
}

TLog::Header TLog::PrepareLine(int iLogType) {
  Header result;
  result.moment = NowDateTime();
  // Once EndLog has stopped the log, or logging is switched off, nothing is opened or written.
  if (bLoggingStopped || !Flag(LogSetting::LoggingEnabled))
    return result;
  if (!IsLevelSwitchedOn(iLogType))
    return result;

  // Timer and dump lines are the caller's text alone.
  if (iLogType != kLevelTimer && iLogType != kLevelDump) {
    const std::string threadPart =
        std::this_thread::get_id() == fMainThread ? "" : " Thread " + ThreadIdText();
    // One Indention text per iStkCount level: two levels with the default two blanks give four
    // blanks after the stamp.
    const std::string indentation =
        Flag(LogSetting::UseIndention) ? Repeat(Text(LogSetting::Indention), iStkCount) : "";
    result.header = StampText(result.moment) + indentation + HeaderFor(iLogType, threadPart);
  }

  // Opening is tried only while bDoTryOpen holds, and a failure clears it, so a missing folder
  // costs one attempt rather than one per line.
  if (!bFileIsOpen) {
    if (bDoTryOpen)
      OpenLogFile(true);
    if (!bFileIsOpen) {
      bDoTryOpen = false;
      return result;
    }
  } else if (GetRollingMode() > 0 && result.moment >= dtRollingModeSwitchTime) {
    // The switch moment is the first instant of the new period.
    SwitchLogFile();
    // If the new period's file cannot be opened, the line is dropped, and SwitchLogFile has
    // cleared bDoTryOpen, so later lines stop retrying.
    if (!bFileIsOpen)
      return result;
  }
  result.write = true;
  return result;
}

void TLog::Log(int iLogType, std::string_view sText) {
  std::lock_guard lock(fLock);
  // The sink sees every line until EndLog, whatever the level and file switches decide, and it is
  // called while fLock is held.
  if (fEventSink && !bLoggingStopped)
    fEventSink(LogEvent{iLogType, sPrefix, sText});
  const Header prepared = PrepareLine(iLogType);
  if (!prepared.write)
    return;
  // With a prefix, the header is trimmed and the prefix in braces comes before the text; timer and
  // dump lines, whose header is empty, become just "{prefix} text".
  if (sPrefix.empty()) {
    WriteLine(prepared.header + std::string(sText));
    return;
  }
  WriteLine(TrimControlAndBlank(prepared.header) + "{" + sPrefix + "} " + std::string(sText));
}

void TLog::SetEventSink(EventSink sink) {
  std::lock_guard lock(fLock);
  fEventSink = std::move(sink);
}

void TLog::Error(std::string_view sText, const std::exception& error) {
  // Goes through Log, so the sink, the prefix and the error switch apply as to any other error
  // line.
  Log(kLevelError, std::string(sText) + " Error: " + error.what());
}

void TLog::LogStrings(int iLogType, std::string_view sText, const TextList& ssOut) {
  std::lock_guard lock(fLock);
  // Unlike Log, this uses no prefix and no event sink; each entry is indented by four blanks, and
  // an empty list is written as "<empty>".
  const Header prepared = PrepareLine(iLogType);
  if (!prepared.write)
    return;
  WriteLine(prepared.header + std::string(sText));
  if (ssOut.empty())
    WriteLine("    <empty>");
  for (const std::string& entry : ssOut)
    WriteLine("    " + entry);
}

void TLog::WriteLine(std::string_view line) {
  if (!tfLogFile)
    return;
  // Every line ends in CRLF and is flushed at once; the viewer callback gets the line without its
  // ending.
  std::fwrite(line.data(), 1, line.size(), tfLogFile);
  std::fwrite("\r\n", 1, 2, tfLogFile);
  std::fflush(tfLogFile);
  if (memoViewer)
    memoViewer(std::string(line));
}

// ---------------------------------------------------------------- error reports

namespace {
// Indexed by error class 0 to 6; ErrorOut rejects any other class before indexing.
constexpr std::string_view kErrorClassNames[] = {
    "Debug",           "Information",       "Fehler",         "Error",
    "Interner Fehler", "Kritischer Fehler", "Schwerer Fehler"};

// The category word of a failure, as the error report names it.
std::string CategoryWord(const std::exception& error) {
  // The four types are checked independently; anything else, including their base classes, gets
  // the general word.
  if (dynamic_cast<const std::invalid_argument*>(&error))
    return "Convert";
  if (dynamic_cast<const std::out_of_range*>(&error))
    return "List";
  if (dynamic_cast<const std::range_error*>(&error))
    return "Range";
  if (dynamic_cast<const std::overflow_error*>(&error))
    return "Int Overflow";
  return "Allgemeiner";
}
}  // namespace

int TLog::ErrorClassSetting(int iErrorClass, bool show) {
  // The pairs LogDebugError/ShowDebugError ... LogDeadlyError/ShowDeadlyError.
  const int first = static_cast<int>(LogSetting::LogDebugError);
  // For example, class 2 with show set gives LogDebugError + 5, which is ShowNormalError.
  return Number(static_cast<LogSetting>(first + 2 * iErrorClass + (show ? 1 : 0)));
}

void TLog::ErrorOut(bool /*bShow*/, int iErrorClass, std::string_view sOutput,
                    std::string_view sErrorCode, const std::exception* error) {
  if (iErrorClass < 0 || iErrorClass > 6)
    return;
  std::lock_guard lock(fLock);
  TextList details;
  if (error)
    details = {CategoryWord(*error) + " Fehler", error->what(), ""};

  // A class whose Log... setting is 0 is never written, whatever the other switches say; ErrorOut
  // uses neither the prefix nor the event sink.
  if (ErrorClassSetting(iErrorClass, false) == 0 || !Flag(LogSetting::LoggingEnabled))
    return;
  // If PrepareLine opens a file just for this block, it is closed again afterwards; bDoTryOpen
  // stays set, so the next line reopens it.
  const bool wasOpen = bFileIsOpen;
  const Header prepared = PrepareLine(kLevelError);
  if (!prepared.write)
    return;
  const std::string frame(58, '~');
  WriteLine("");
  WriteLine(frame);
  WriteLine(StampText(prepared.moment) + "  " + std::string(kErrorClassNames[iErrorClass]) + " " +
            std::string(sErrorCode));
  WriteLine(sOutput);
  for (const std::string& entry : details)
    WriteLine(">> " + entry);
  WriteLine(frame);
  WriteLine("");
  if (!wasOpen)
    CloseLogFile();
  // The report's display step shows nothing in this program: there is no
  // error window, so the Show... settings decide nothing here.
}

// ---------------------------------------------------------------- files

std::string TLog::PeriodPart(TDateTime now, int rollingMode, TDateTime& nextSwitch) {
  // Returns the period part of the name and sets nextSwitch to the first moment of the next
  // period.
  int year, month, day;
  DecodeDate(now, year, month, day);
  char text[40];
  switch (rollingMode) {
    case 1: {
      const int hour = HourPart(now);
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02dh", year, month, day, hour);
      // At 13:20 the text ends in "13h" and the switch falls at 14:00; at 23:20 it falls at the
      // next midnight (24/24 = one day).
      nextSwitch = DatePart(now) + (hour + 1) / 24.0;
      return text;
    }
    case 3: {
      int isoYear = 0;
      // The ISO year can differ from the calendar year in the days around new year; with the
      // week's days numbered 1 to 7, day 3 adds 5 days, which reaches the first day of the next
      // week.
      const int week = IsoWeekOfYear(now, isoYear);
      std::snprintf(text, sizeof text, "%04d w%02d", isoYear, week);
      nextSwitch = DatePart(now) + (8 - DayOfTheWeekIso(now));
      return text;
    }
    case 4:
      std::snprintf(text, sizeof text, "%04d-%02d", year, month);
      // December rolls over to January of the next year.
      nextSwitch = month == 12 ? EncodeDate(year + 1, 1, 1) : EncodeDate(year, month + 1, 1);
      return text;
    default:  // 2, and values above 4, which have no period of their own
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
      nextSwitch = DatePart(now) + 1;
      return text;
  }
}

std::string TLog::MakeLogFileName(int n) {
  std::lock_guard lock(fLock);
  // A negative n gives the plain name; otherwise a dot and n in base 36 come before the ending.
  const std::string suffix = n < 0 ? "" : "." + IntToBase36(n, 4);
  const TDateTime now = NowDateTime();
  const int rollingMode = GetRollingMode();
  std::string period;
  if (rollingMode > 0) {
    // In rolling mode this also sets dtRollingModeSwitchTime, which PrepareLine compares against
    // on every line.
    period = PeriodPart(now, rollingMode, dtRollingModeSwitchTime);
  } else {
    const std::string format = Text(LogSetting::LogFileNameDateFormat);
    // With rolling off, a blank date pattern leaves out the period, so every run writes to the
    // same file.
    if (!TrimControlAndBlank(format).empty())
      period = FormatDateTimeEx(format, now);
  }
  return GetLogPath() + Text(LogSetting::LogFileNameHeader) + period + suffix +
         Text(LogSetting::LogFileNameEnding);
}

namespace {
// Who may read a new log file: its owner, and in the system's log folder
// also the log readers' group (the folder itself decides who that is).
mode_t LogFileMode(const std::string& name) {
  return name.starts_with("/var/log/") ? 0640 : 0600;
}

// A new log folder, whatever the umask: never open to every user.
mode_t LogFolderMode(const std::string& folder) {
  return folder.starts_with("/var/log/") ? 0750 : 0700;
}

bool MakeLogFolder(const std::string& folder) {
  std::string error;
  // An existing folder is accepted whatever its mode; only a folder that must be made gets
  // LogFolderMode, and the error text is dropped.
  if (DirectoryExists(folder) || MakeFolders(folder, LogFolderMode(folder), error))
    return true;
  return false;
}

// The log cannot write about its own file: a refusal goes to the error
// output, once per cause.
void ReportRefusedLogFile(const std::string& problem) {
  // Static because any log on any thread may call this; only the last cause is remembered, so the
  // causes A, B, A print three lines.
  static std::mutex lock;
  static std::string lastProblem;
  std::lock_guard guard(lock);
  if (problem == lastProblem)
    return;
  lastProblem = problem;
  std::fprintf(stderr, "The log file is not written: %s\n", problem.c_str());
}
}  // namespace

bool TLog::EnsureLogFolder() {
  const std::string folder = GetLogPath();
  if (MakeLogFolder(folder))
    return true;
  // The folder cannot be made: the temporary folder's "log/" takes its place
  // for good (it is stored).
  SetLogPath(WithTrailingPathDelimiter(GetTempFolder()) + "log/");
  // If the temporary folder's "log/" cannot be made either, no file is opened.
  return MakeLogFolder(GetLogPath());
}

bool TLog::TryOpenFile(const std::string& name, bool withBanner) {
  // Checked before opening, since opening creates the file; it decides which banner is written.
  const bool existed = FileExists(name);
  // Log lines name mailboxes, senders and servers: not for every user. A
  // link planted in a folder others may write is never followed.
  std::string problem;
  const int fd = OpenAppendSafely(name, LogFileMode(name), problem);
  if (fd < 0)
    ReportRefusedLogFile(problem);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
  if (!file) {
    if (fd >= 0)
      ::close(fd);
    return false;
  }
  // The state is set before the banner, because WriteLine writes only to tfLogFile.
  tfLogFile = file;
  bFileIsOpen = true;
  sFilename = name;
  if (!withBanner)
    return true;
  const std::string moment = " " + StampText(NowDateTime()) + " ";
  if (existed) {
    WriteLine(std::string(78, '='));
    WriteLine("");
    WriteLine("  Log-Start " + sProgramName + "   (" + moment + ")");
  } else {
    WriteLine(std::string(78, '_'));
    WriteLine(Repeat("°", 78));
    WriteLine("");
    WriteLine("  Logfile   " + sProgramName + "   (Created: " + moment + ")");
  }
  WriteLine("");
  WriteLine("");
  return true;
}

bool TLog::OpenLogFile(bool withBanner) {
  if (!EnsureLogFolder())
    return false;
  std::string name = MakeLogFileName(-1);
  // Seeded once per process and shared by every log.
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> draw(0, kSuffixRange - 1);
  // Up to 11 names are tried: the plain name, then up to ten names with suffixes, each suffix
  // drawn until it names no existing file.
  for (int attempt = 1; attempt <= kMaxOpenAttempts; ++attempt) {
    if (TryOpenFile(name, withBanner))
      return true;
    if (attempt == kMaxOpenAttempts)
      break;
    // Another name with a random four-digit suffix that is not taken yet.
    bool found = false;
    for (int i = 0; i < kMaxSuffixDraws && !found; ++i) {
      name = MakeLogFileName(draw(random));
      found = !FileExists(name);
    }
    // If all 101 draws hit existing files, opening gives up early.
    if (!found)
      break;
  }
  return false;
}

void TLog::SwitchLogFile() {
  // The new period's file starts without a banner; a failure stops further attempts until
  // bDoTryOpen is set again.
  CloseLogFile();
  OpenLogFile(false);
  if (!bFileIsOpen)
    bDoTryOpen = false;
}

void TLog::CloseLogFile() {
  std::lock_guard lock(fLock);
  if (!bFileIsOpen)
    return;
  const int failed = std::fclose(tfLogFile);
  tfLogFile = nullptr;
  bFileIsOpen = false;
  // The message goes through Log after the state is reset, so it lands in whatever file
  // PrepareLine can open at that point, or nowhere.
  if (failed != 0) {
    Error("Logfile could not be closed.",
          std::runtime_error(std::string("the last lines may be lost: ") + strerror(errno)));
  }
}

void TLog::EndLog() {
  std::lock_guard lock(fLock);
  if (bFileIsOpen) {
    // An open timer is ended first, so its line still reaches this file.
    if (iTimerCount > 0)
      TimerEnd();
    for (int i = 0; i < 3; ++i)
      WriteLine("");
    WriteLine(sProgramName + "   Logging ends " + StampText(NowDateTime()));
    for (int i = 0; i < 3; ++i)
      WriteLine(std::string(78, '='));
    CloseLogFile();
  }
  // Set even when no file was open, so later lines and sink events stop in every case.
  bLoggingStopped = true;
}

bool TLog::SecureDebugUnlocked(TDateTime now) {
  const std::string token = Text(LogSetting::DebugS);
  if (token.empty())
    return false;
  const TDateTime moment = DecodeTimeStampToken(token, sDebugSkey, 3);
  if (moment == 0)
    return false;
  // TDateTime counts days, so 1440 turns the gap into minutes; a token 10 minutes old with a limit
  // of 15 unlocks, because 10 ≤ 15, and a moment that far ahead counts the same.
  const double minutes = (moment - now) * 1440.0;
  return (minutes < 0 ? -minutes : minutes) <= iDebugSdiffMin;
}

// ---------------------------------------------------------------- properties

bool TLog::GetLoggingEnabled() {
  return Flag(LogSetting::LoggingEnabled);
}
void TLog::SetLoggingEnabled(bool value) {
  Setting(LogSetting::LoggingEnabled).SetAsBoolean(value);
}
int TLog::GetLogLevel() {
  return Number(LogSetting::LogLevel);
}
void TLog::SetLogLevel(int value) {
  Setting(LogSetting::LogLevel).SetAsInteger(value);
}
std::string TLog::GetLogPath() {
  // Always ends in a delimiter, as does what SetLogPath stores, so file names are built by plain
  // concatenation.
  return WithTrailingPathDelimiter(Text(LogSetting::LogPath));
}
void TLog::SetLogPath(std::string_view value) {
  Setting(LogSetting::LogPath).SetAsString(WithTrailingPathDelimiter(value));
}
bool TLog::GetErrorShowEnabled() {
  return Flag(LogSetting::ErrorShowEnabled);
}
void TLog::SetErrorShowEnabled(bool value) {
  Setting(LogSetting::ErrorShowEnabled).SetAsBoolean(value);
}
std::string TLog::GetLogFileNameHeader() {
  return Text(LogSetting::LogFileNameHeader);
}
void TLog::SetLogFileNameHeader(std::string_view value) {
  Setting(LogSetting::LogFileNameHeader).SetAsString(value);
}
std::string TLog::GetLogFileNameDateFormat() {
  return Text(LogSetting::LogFileNameDateFormat);
}
void TLog::SetLogFileNameDateFormat(std::string_view value) {
  Setting(LogSetting::LogFileNameDateFormat).SetAsString(value);
}
std::string TLog::GetLogFileNameEnding() {
  return Text(LogSetting::LogFileNameEnding);
}
void TLog::SetLogFileNameEnding(std::string_view value) {
  Setting(LogSetting::LogFileNameEnding).SetAsString(value);
}
int TLog::GetMinLogFiles() {
  return Number(LogSetting::MinLogFiles);
}
void TLog::SetMinLogFiles(int value) {
  Setting(LogSetting::MinLogFiles).SetAsInteger(value);
}
int TLog::GetMinLogDays() {
  return Number(LogSetting::MinLogDays);
}
void TLog::SetMinLogDays(int value) {
  Setting(LogSetting::MinLogDays).SetAsInteger(value);
}
int TLog::GetMaxLogSpaceInKB() {
  return Number(LogSetting::MaxLogSpaceInKB);
}
void TLog::SetMaxLogSpaceInKB(int value) {
  Setting(LogSetting::MaxLogSpaceInKB).SetAsInteger(value);
}
bool TLog::GetAutoDeleteLogFiles() {
  return Flag(LogSetting::AutoDeleteLogFiles);
}
void TLog::SetAutoDeleteLogFiles(bool value) {
  Setting(LogSetting::AutoDeleteLogFiles).SetAsBoolean(value);
}
int TLog::GetIntervalDaysCheckLog() {
  return Number(LogSetting::IntervalDaysCheckLog);
}
void TLog::SetIntervalDaysCheckLog(int value) {
  Setting(LogSetting::IntervalDaysCheckLog).SetAsInteger(value);
}
bool TLog::GetLog_Timer() {
  return Flag(LogSetting::LogTimer);
}
void TLog::SetLog_Timer(bool value) {
  Setting(LogSetting::LogTimer).SetAsBoolean(value);
}
int TLog::GetLogPctFirstInfoSecs() {
  return Number(LogSetting::LogPctFirstInfoSecs);
}
void TLog::SetLogPctFirstInfoSecs(int value) {
  Setting(LogSetting::LogPctFirstInfoSecs).SetAsInteger(value);
}
int TLog::GetLogPctSecondInfoMins() {
  return Number(LogSetting::LogPctSecondInfoMins);
}
void TLog::SetLogPctSecondInfoMins(int value) {
  Setting(LogSetting::LogPctSecondInfoMins).SetAsInteger(value);
}
int TLog::GetLogPctPercentage() {
  return Number(LogSetting::LogPctPercentage);
}
void TLog::SetLogPctPercentage(int value) {
  Setting(LogSetting::LogPctPercentage).SetAsInteger(value);
}
int TLog::GetLogPctDiffInfoSecs() {
  return Number(LogSetting::LogPctDiffInfoSecs);
}
void TLog::SetLogPctDiffInfoSecs(int value) {
  Setting(LogSetting::LogPctDiffInfoSecs).SetAsInteger(value);
}
int TLog::GetLogPctLoglevel() {
  return Number(LogSetting::LogPctLoglevel);
}
void TLog::SetLogPctLoglevel(int value) {
  Setting(LogSetting::LogPctLoglevel).SetAsInteger(value);
}
int TLog::GetRollingMode() {
  // Read on every line by PrepareLine, so a change takes effect with the next line.
  return Number(LogSetting::RollingMode);
}
void TLog::SetRollingMode(int value) {
  Setting(LogSetting::RollingMode).SetAsInteger(value);
}
int TLog::GetNoOfRollingFilesToKeep() {
  return Number(LogSetting::NoOfRollingFilesToKeep);
}
void TLog::SetNoOfRollingFilesToKeep(int value) {
  Setting(LogSetting::NoOfRollingFilesToKeep).SetAsInteger(value);
}
TDateTime TLog::GetNextLogCheck() {
  return Setting(LogSetting::NextLogCheck).GetAsDateTime();
}
void TLog::SetDebugS(std::string_view token) {
  // The token is decoded anew for every secure line, so a new one takes effect without a restart.
  Setting(LogSetting::DebugS).SetAsString(token);
}

std::string TLog::GetPrefix() const {
  // Under fLock because Log reads sPrefix while writing.
  std::lock_guard lock(fLock);
  return sPrefix;
}

void TLog::SetPrefix(std::string_view value) {
  std::lock_guard lock(fLock);
  sPrefix = value;
}

std::string TLog::CurrentFileName() const {
  // sFilename and bFileIsOpen change while files are opened, rolled and closed, so they are read
  // under the lock.
  std::lock_guard lock(fLock);
  return sFilename;
}

bool TLog::IsFileOpen() const {
  std::lock_guard lock(fLock);
  return bFileIsOpen;
}

}  // namespace brevora
