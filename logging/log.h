#pragma once
// TLog: the program's one diagnostic log. It appends time-stamped lines to a
// text file in a log folder (one file per day by default) and keeps its own
// configuration as stored settings under one key. Writing is gated by a master
// switch ("LoggingEnabled") and by one switch per line kind.
//
// Every call that writes takes one lock for the whole line (and for opening,
// switching and closing), so lines from several threads never interleave.
// Time comes from the program's one clock (foundation/clock.h).

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <istream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/date_time.h"
#include "foundation/qs_reg.h"
#include "foundation/text_utils.h"

namespace brevora {

enum class LogSetting : int;  // logging/log_settings.h

// Levels of the named calls; any other number is a numeric level gated by
// "LogLevel".
inline constexpr int kLevelDebug = 1000;
inline constexpr int kLevelTimer = 1001;
inline constexpr int kLevelInfo = 1002;
inline constexpr int kLevelUserAction = 1003;
inline constexpr int kLevelWarn = 1004;
inline constexpr int kLevelError = 1005;
inline constexpr int kLevelDump = 1006;
inline constexpr int kLevelCallstack = 1007;
inline constexpr int kLevelSecure = 1010;

// One found log file of the pruning scan.
struct RecLogfile {
  std::string sLogfilename;  // without folder
  TDateTime dtTimestamp = 0;
  int32_t lSize = 0;
};

// A record for the record dumps: a name and its fields as typed values.
struct LogRecordField {
  enum class Kind { Text, Integer, Boolean, Float, DateTime, Unsupported };
  std::string name;
  Kind kind = Kind::Text;
  std::string text;
  int64_t integer = 0;
  bool boolean = false;
  double number = 0;
};
struct LogRecordSource {
  virtual ~LogRecordSource() = default;
  virtual std::string Name() const = 0;
  // The current record's fields; throws when the record cannot be read.
  virtual std::vector<LogRecordField> Fields() const = 0;
  // The current index key's field names; empty when there is no usable index.
  virtual std::vector<std::string> KeyFields() const = 0;
};

// One line as the program logs it, before the log's switches decide whether
// the file gets it.
struct LogEvent {
  int level = kLevelInfo;
  std::string_view prefix;  // the rule name while a run has set one
  std::string_view text;
};

class TLog {
 public:
  // The mirror of every written line (the window's log view attaches one).
  using LineSink = std::function<void(const std::string& line)>;
  // Every line logged, whatever "LoggingEnabled" and the level switches say
  // (the relay's journal and its -v output).
  using EventSink = std::function<void(const LogEvent& event)>;

  // Builds the stored settings under root and key, reads them and writes them
  // back. sProgName is the name used in banners; sAppName chooses the default
  // log folder (empty: see logging/log_folder.h).
  TLog(RegistryRoot hkey_Root, std::string_view sRegPath, std::string_view sProgName,
       std::string_view sAppName);
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // ---------------------------------------------------------------- lines
  void Log(int iLogType, std::string_view sText);
  void Debug(std::string_view sText) { Log(kLevelDebug, sText); }
  void Trace(std::string_view sText) { Log(kLevelDebug, sText); }
  void Info(std::string_view sText) { Log(kLevelInfo, sText); }
  void Warn(std::string_view sText) { Log(kLevelWarn, sText); }
  void Error(std::string_view sText) { Log(kLevelError, sText); }
  // sText + " Error: " + the failure's message.
  void Error(std::string_view sText, const std::exception& error);
  void Secure(std::string_view sText) { Log(kLevelSecure, sText); }
  void LogStrings(int iLogType, std::string_view sText, const TextList& ssOut);
  // A framed error report of class 0..6; error may be null.
  void ErrorOut(bool bShow, int iErrorClass, std::string_view sOutput, std::string_view sErrorCode,
                const std::exception* error = nullptr);
  void CloseLogFile();
  // Writes the end banner, closes the file and stops all further logging.
  void EndLog();

  // ---------------------------------------------------------------- maintenance
  // Prunes old log files (see log_maintenance.cpp) and schedules the next check.
  void CheckOldLogs();
  // Whether "NextLogCheck" has passed.
  bool IsLogCheckDue();

  // ---------------------------------------------------------------- diagnostics
  void TimerStart(std::string_view sText);
  void TimerControl(std::string_view sKommentar);
  void TimerEnd();
  void Push(std::string_view sPid);
  void Pop(std::string_view sPid);
  void LogCallstack(int lDepth);
  void LogBuffer(std::string_view sText, const void* ptAddr, int iSize, int iBytesPerLine);
  void LogStream(std::string_view sText, std::istream& strm, int64_t iStart, int64_t iCount,
                 int iBytesPerLine);
  void LogBinStr(std::string_view sText, std::string_view s, int iBytesPerLine);
  void ResetLogPct(int iMax);
  void LogPct(int iX, std::string_view sText);
  void StartMemoViewer(LineSink memo);
  void StopMemoViewer();
  // Installs (or, with an empty function, removes) the event sink.
  void SetEventSink(EventSink sink);
  bool LogRecord(const LogRecordSource& dsShow);
  std::string RecordKeyInfo(const LogRecordSource& tblShow, bool bShowFieldnames);

  // ---------------------------------------------------------------- properties
  bool GetLoggingEnabled();
  void SetLoggingEnabled(bool value);
  int GetLogLevel();
  void SetLogLevel(int value);
  // The log folder, always with a trailing "/".
  std::string GetLogPath();
  void SetLogPath(std::string_view value);
  bool GetErrorShowEnabled();
  void SetErrorShowEnabled(bool value);
  std::string GetLogFileNameHeader();
  void SetLogFileNameHeader(std::string_view value);
  std::string GetLogFileNameDateFormat();
  void SetLogFileNameDateFormat(std::string_view value);
  std::string GetLogFileNameEnding();
  void SetLogFileNameEnding(std::string_view value);
  int GetMinLogFiles();
  void SetMinLogFiles(int value);
  int GetMinLogDays();
  void SetMinLogDays(int value);
  int GetMaxLogSpaceInKB();
  void SetMaxLogSpaceInKB(int value);
  bool GetAutoDeleteLogFiles();
  void SetAutoDeleteLogFiles(bool value);
  int GetIntervalDaysCheckLog();
  void SetIntervalDaysCheckLog(int value);
  bool GetLog_Timer();
  void SetLog_Timer(bool value);
  int GetLogPctMax() const { return iLogPctMax; }
  void SetLogPctMax(int value) { iLogPctMax = value < 1 ? 1 : value; }
  int GetLogPctFirstInfoSecs();
  void SetLogPctFirstInfoSecs(int value);
  int GetLogPctSecondInfoMins();
  void SetLogPctSecondInfoMins(int value);
  int GetLogPctPercentage();
  void SetLogPctPercentage(int value);
  int GetLogPctDiffInfoSecs();
  void SetLogPctDiffInfoSecs(int value);
  int GetLogPctLoglevel();
  void SetLogPctLoglevel(int value);
  // File period: <= 0 none, 1 hour, 2 day, 3 week, 4 month (above 4: day).
  int GetRollingMode();
  void SetRollingMode(int value);
  int GetNoOfRollingFilesToKeep();
  void SetNoOfRollingFilesToKeep(int value);
  TDateTime GetNextLogCheck();

  const std::string& ProgramName() const { return sProgramName; }
  std::string GetPrefix() const;
  void SetPrefix(std::string_view value);
  void SetDebugSkey(std::string_view value) { sDebugSkey = value; }
  void SetDebugSdiffMin(int value) { iDebugSdiffMin = value; }
  void SetDebugS(std::string_view token);

  // The name of the file lines go to (empty before the first open).
  std::string CurrentFileName() const;
  bool IsFileOpen() const;
  // Every stored setting of the log, for listings and tests.
  std::vector<TQSReg*> AllSettings();
  // The full name of the log file for the current moment: folder, header,
  // period, "." + four base-36 digits when n >= 0, ending. Also sets the
  // moment of the next switch.
  std::string MakeLogFileName(int n);

 private:
  struct Header {
    bool write = false;
    std::string header;
    TDateTime moment = 0;
  };

  TQSReg& Setting(LogSetting which);
  bool Flag(LogSetting which);
  int Number(LogSetting which);
  std::string Text(LogSetting which);
  Header PrepareLine(int iLogType);
  bool IsLevelSwitchedOn(int iLogType);
  std::string HeaderFor(int iLogType, const std::string& threadPart);
  void WriteLine(std::string_view line);
  bool OpenLogFile(bool withBanner);
  bool TryOpenFile(const std::string& name, bool withBanner);
  void SwitchLogFile();
  bool EnsureLogFolder();
  void ReadAllSettings();
  bool SecureDebugUnlocked(TDateTime now);
  std::string PeriodPart(TDateTime now, int rollingMode, TDateTime& nextSwitch);
  void WriteTimerLine(const std::string& line);
  void DumpLines(uint64_t firstOffset, const uint8_t* bytes, size_t size, int iBytesPerLine);
  int ErrorClassSetting(int iErrorClass, bool show);

  // Guards everything below: one line at a time, whatever the thread.
  mutable std::recursive_mutex fLock;

  std::string sFilename;
  int iTimerCount = 0;
  TDateTime dtTimerStart = 0;
  TDateTime dtTimerInterim = 0;
  bool bFileIsOpen = false;
  RegistryRoot hkeyRoot;
  std::string sRegistryPath;
  std::string sProgramName;
  std::vector<TQSReg> fSettings;  // every stored setting, indexed by LogSetting
  std::FILE* tfLogFile = nullptr;
  LineSink memoViewer;
  EventSink fEventSink;
  std::vector<RecLogfile> listLogfiles;
  TextList slStack;
  int iStkCount = 0;
  bool bDoTryOpen = true;
  bool bLoggingStopped = false;
  std::string sDebugSkey;
  int iDebugSdiffMin = 0;
  TDateTime dtLogPctStart = 0;
  TDateTime dtLogPctLast = 0;
  int iLogPctMax = 1;
  bool bLogPctReachedFirst = false;
  bool bLogPctReachedSecond = false;
  int iLogPctLastPct = 0;
  std::string sPrefix;
  TDateTime dtRollingModeSwitchTime = 0;
  std::thread::id fMainThread;
};

// Whether a line is one the memo viewer gets around the log's own lines: the
// blank lines and the banners of StartMemoViewer and StopMemoViewer.
bool IsMemoViewerBanner(std::string_view line);

}  // namespace brevora
