// The log's diagnostic operations: stop-watch timers, the call-stack trace,
// hex dumps of memory, streams and strings, progress lines, the memo viewer
// and record dumps. Every operation holds the log's lock for its whole run, so
// a timer table or a dump is never interleaved with lines of other threads.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "logging/log.h"
#include "logging/log_settings.h"

namespace brevora {

namespace {

constexpr int kDefaultBytesPerLine = 16;
constexpr int64_t kMsPerDay = 86400000;

// Whole milliseconds between two moments (to - from), rounded.
int64_t MillisecondsBetween(TDateTime from, TDateTime to) {
  return std::llround((to - from) * static_cast<double>(kMsPerDay));
}

struct Duration {
  int64_t hours = 0;
  int minutes = 0;
  int seconds = 0;
  int milliseconds = 0;
};

Duration SplitDuration(int64_t ms) {
  if (ms < 0)
    ms = 0;  // a clock set back must not produce negative columns
  Duration d;
  d.milliseconds = static_cast<int>(ms % 1000);
  d.seconds = static_cast<int>(ms / 1000 % 60);
  d.minutes = static_cast<int>(ms / 60000 % 60);
  d.hours = ms / 3600000;
  return d;
}

// Two digits, or two blanks for 0, so the timer table shows only what counts.
std::string TwoDigitsOrBlank(int64_t value) {
  if (value == 0)
    return "  ";
  char text[24];
  std::snprintf(text, sizeof text, "%.2lld", static_cast<long long>(value));
  return text;
}

std::string ThreeDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.3d", value);
  return text;
}

// "h| m| s| ms" in the table's column form.
std::string DurationColumns(const Duration& d) {
  return TwoDigitsOrBlank(d.hours) + "| " + TwoDigitsOrBlank(d.minutes) + "| " +
         TwoDigitsOrBlank(d.seconds) + "| " + ThreeDigits(d.milliseconds);
}

std::string Repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i)
    result += text;
  return result;
}

std::string HexNumber(uint64_t value, int minDigits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llX", minDigits, static_cast<unsigned long long>(value));
  return text;
}

// The shortest plain decimal form that reads back as the same value: no
// exponent, so 1e20 shows all its digits and 0.1 stays "0.1".
std::string PlainDecimal(double value) {
  if (!std::isfinite(value))
    return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (result.ec != std::errc())
    return std::to_string(value);
  return std::string(text, result.ptr);
}

std::string FieldValueText(const LogRecordField& field) {
  switch (field.kind) {
    case LogRecordField::Kind::Text:
      return field.text;
    case LogRecordField::Kind::Integer:
      return std::to_string(field.integer);
    case LogRecordField::Kind::Boolean:
      return field.boolean ? "true" : "false";
    case LogRecordField::Kind::Float:
      return PlainDecimal(field.number);
    case LogRecordField::Kind::DateTime:
      return DateTimeToText(field.number);
    case LogRecordField::Kind::Unsupported:
      break;
  }
  return "*type not supported*";
}

}  // namespace

// ---------------------------------------------------------------- timers

void TLog::WriteTimerLine(const std::string& line) {
  try {
    Log(kLevelTimer, line);
  } catch (const std::exception& error) {
    // Only the mirror can throw here; the file write itself reports nothing.
    Error("It could not be written into the file", error);
  }
}

void TLog::TimerStart(std::string_view sText) {
  std::lock_guard lock(fLock);
  if (!IsLevelSwitchedOn(kLevelTimer))
    return;
  if (iTimerCount > 0) {
    TimerControl(sText);
    return;
  }
  dtTimerStart = NowDateTime();
  dtTimerInterim = dtTimerStart;
  iTimerCount = 1;

  int hour, minute, second, millisecond;
  DecodeTime(dtTimerStart, hour, minute, second, millisecond);
  char startTime[80];
  std::snprintf(startTime, sizeof startTime, "%.2d:%.2d Uhr %.2d.%.3d seconds (sec.msec) ", hour,
                minute, second, millisecond);
  char zeros[80];
  std::snprintf(zeros, sizeof zeros, "%.2d| %.2d| %.2d| %.3d|| %.2d| %.2d| %.2d| %.3d||", 0, 0, 0,
                0, 0, 0, 0, 0);

  WriteTimerLine(Repeat("/\\", 29));
  WriteTimerLine(std::string("Startzeit: ") + startTime);
  WriteTimerLine("");
  WriteTimerLine("             Total     ||     Interim    ||    Description");
  WriteTimerLine("        h | m | s | ms || h | m | s | ms || ");
  WriteTimerLine("Start : " + std::string(zeros) + std::string(sText));
}

void TLog::TimerControl(std::string_view sKommentar) {
  std::lock_guard lock(fLock);
  if (!IsLevelSwitchedOn(kLevelTimer))
    return;
  if (iTimerCount <= 0) {
    TimerStart(sKommentar);
    return;
  }
  const TDateTime now = NowDateTime();
  const int64_t totalMs = MillisecondsBetween(dtTimerStart, now);
  const int64_t previousMs = MillisecondsBetween(dtTimerStart, dtTimerInterim);
  dtTimerInterim = now;

  char row[32];
  std::snprintf(row, sizeof row, "Z%.4d : ", iTimerCount);
  WriteTimerLine(row + DurationColumns(SplitDuration(totalMs)) + "|| " +
                 DurationColumns(SplitDuration(totalMs - previousMs)) + "||" +
                 std::string(sKommentar));
  ++iTimerCount;
}

void TLog::TimerEnd() {
  std::lock_guard lock(fLock);
  if (iTimerCount <= 0)
    return;
  iTimerCount = 0;
  // A timer that runs while the timer lines were switched off ends silently.
  if (!IsLevelSwitchedOn(kLevelTimer))
    return;
  const int64_t totalMs = MillisecondsBetween(dtTimerStart, NowDateTime());
  // The milliseconds keep their three digits as in the rows above, so the
  // columns stay aligned.
  WriteTimerLine(std::string(58, '-'));
  WriteTimerLine("Ende  : " + DurationColumns(SplitDuration(totalMs)) + "     Timer end");
  WriteTimerLine(Repeat("\\/", 29));
}

// ---------------------------------------------------------------- call stack

void TLog::Push(std::string_view sPid) {
  std::lock_guard lock(fLock);
  const int capacity = static_cast<int>(slStack.size());
  if (iStkCount >= capacity) {
    const int maximum = Number(LogSetting::StacksizeMax);
    // An empty stack always grows, whatever the maximum says.
    if (capacity < maximum || capacity == 0) {
      const int step = std::max(1, Number(LogSetting::StackStep));
      slStack.resize(static_cast<size_t>(capacity + step));
    } else {
      Debug("Stack too large: shrinking...");
      // The oldest entries go; the newest ones move down. With the capacity
      // at "StacksizeMax" (growth stops there) what stays is "StacksizeMax" -
      // "StacksizeDel" entries; a capacity a step overshot keeps its newest
      // entries too.
      const int drop = std::clamp(Number(LogSetting::StacksizeDel), 1, capacity);
      std::move(slStack.begin() + drop, slStack.begin() + capacity, slStack.begin());
      for (int i = capacity - drop; i < capacity; ++i)
        slStack[static_cast<size_t>(i)].clear();
      iStkCount = capacity - drop;
    }
  }
  Log(kLevelCallstack, "PUSH: " + std::string(sPid));
  slStack[static_cast<size_t>(iStkCount)] = std::string(sPid);
  ++iStkCount;
}

void TLog::Pop(std::string_view sPid) {
  std::lock_guard lock(fLock);
  if (iStkCount < 1)
    return;
  --iStkCount;
  Log(kLevelCallstack, "POP: " + std::string(sPid));
  std::string& top = slStack[static_cast<size_t>(iStkCount)];
  if (SameTextAscii(top, sPid)) {
    top = Text(LogSetting::StackRemoved);
  } else {
    // A missed Pop further up: look for the matching Push below and drop
    // everything above it.
    const int lowest = std::max(0, iStkCount - Number(LogSetting::StackSearch));
    int found = -1;
    for (int k = iStkCount - 1; k >= lowest; --k) {
      if (SameTextAscii(slStack[static_cast<size_t>(k)], sPid)) {
        found = k;
        break;
      }
    }
    if (found >= 0) {
      Log(kLevelError, "POP finds PUSH for \"" + std::string(sPid) + "\" " +
                           std::to_string(iStkCount - found) + " positions shifted!");
      iStkCount = found;
    } else {
      Log(kLevelError, "POP does not find PUSH for \"" + std::string(sPid) + "\". ");
    }
  }

  const int capacity = static_cast<int>(slStack.size());
  const int minimum = Number(LogSetting::StacksizeMin);
  if (capacity > minimum && iStkCount * 10 < capacity * 4) {
    const int step = std::max(1, Number(LogSetting::StackStep));
    const int shrunk = std::min(std::max(iStkCount + step + 1, minimum), capacity);
    slStack.resize(static_cast<size_t>(shrunk));
  }
}

void TLog::LogCallstack(int lDepth) {
  std::lock_guard lock(fLock);
  Log(kLevelCallstack, "------ Callstack ----");
  for (int i = iStkCount - 1; i >= 0; --i) {
    Log(kLevelCallstack, slStack[static_cast<size_t>(i)]);
    if (lDepth > 0 && iStkCount - (i - 1) >= lDepth)
      break;
  }
  Log(kLevelCallstack, "--------end--------");
}

// ---------------------------------------------------------------- dumps

void TLog::DumpLines(uint64_t firstOffset, const uint8_t* bytes, size_t size, int iBytesPerLine) {
  const size_t perLine =
      static_cast<size_t>(iBytesPerLine > 0 ? iBytesPerLine : kDefaultBytesPerLine);
  // Two digits per unit and a blank before units 0, 4, 8, ...
  const size_t hexWidth = 2 * perLine + (perLine + 3) / 4;
  for (size_t start = 0; start < size; start += perLine) {
    const size_t count = std::min(perLine, size - start);
    std::string hex;
    std::string chars;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t unit = bytes[start + i];
      if (i % 4 == 0)
        hex += ' ';
      hex += HexNumber(unit, 2);
      chars += unit >= 32 && unit <= 126 ? static_cast<char>(unit) : '.';
    }
    hex.resize(hexWidth, ' ');
    Log(kLevelDump, HexNumber(firstOffset + start, 8) + ": " + hex + "  " + chars);
  }
}

void TLog::LogBuffer(std::string_view sText, const void* ptAddr, int iSize, int iBytesPerLine) {
  std::lock_guard lock(fLock);
  try {
    if (iSize < 0)
      throw std::invalid_argument("negative size " + std::to_string(iSize));
    if (!ptAddr && iSize > 0)
      throw std::invalid_argument("no address");
    const auto address = reinterpret_cast<uintptr_t>(ptAddr);
    Info(std::string(sText) + " -- Dump of " + std::to_string(iSize) + " bytes from address " +
         HexNumber(address, 8) + ":");
    DumpLines(address, static_cast<const uint8_t*>(ptAddr), static_cast<size_t>(iSize),
              iBytesPerLine);
    Info("-------- End of Dump -----------------------------");
  } catch (const std::exception& error) {
    Error("Error in logging buffer.", error);
  }
}

void TLog::LogStream(std::string_view sText, std::istream& strm, int64_t iStart, int64_t iCount,
                     int iBytesPerLine) {
  std::lock_guard lock(fLock);
  // The stream is read completely before the first line, so a read failure
  // leaves no half dump behind; its position is restored afterwards.
  const std::istream::iostate oldState = strm.rdstate();
  strm.clear();
  const std::streampos oldPosition = strm.tellg();
  try {
    if (iStart < 0)
      throw std::invalid_argument("negative start " + std::to_string(iStart));
    strm.seekg(static_cast<std::streamoff>(iStart));
    if (!strm)
      throw std::runtime_error("cannot move to position " + std::to_string(iStart));
    std::string bytes;
    if (iCount < 0) {
      // A negative count dumps up to the end of the stream.
      char chunk[4096];
      while (strm.read(chunk, sizeof chunk) || strm.gcount() > 0)
        bytes.append(chunk, static_cast<size_t>(strm.gcount()));
      if (strm.bad())
        throw std::runtime_error("read failed");
    } else {
      bytes.resize(static_cast<size_t>(iCount));
      strm.read(bytes.data(), static_cast<std::streamsize>(iCount));
      if (strm.gcount() != static_cast<std::streamsize>(iCount))
        throw std::runtime_error("only " + std::to_string(strm.gcount()) + " of " +
                                 std::to_string(iCount) + " bytes could be read");
    }
    Info(std::string(sText) + " -- Stream Dump of " + std::to_string(bytes.size()) + " bytes:");
    DumpLines(static_cast<uint64_t>(iStart), reinterpret_cast<const uint8_t*>(bytes.data()),
              bytes.size(), iBytesPerLine);
    Info("-------- End of Stream-Dump -----------------------------");
  } catch (const std::exception& error) {
    Error("Error in logging stream.", error);
  }
  strm.clear();
  if (oldPosition != std::streampos(-1))
    strm.seekg(oldPosition);
  strm.setstate(oldState);
}

void TLog::LogBinStr(std::string_view sText, std::string_view s, int iBytesPerLine) {
  std::lock_guard lock(fLock);
  try {
    Info(std::string(sText) + " -- String Dump of " + std::to_string(s.size()) + " bytes:");
    DumpLines(0, reinterpret_cast<const uint8_t*>(s.data()), s.size(), iBytesPerLine);
    Info("-------- End of String-Dump -----------------------------");
  } catch (const std::exception& error) {
    Error("Error in logging string.", error);
  }
}

// ---------------------------------------------------------------- progress

void TLog::ResetLogPct(int iMax) {
  std::lock_guard lock(fLock);
  dtLogPctStart = NowDateTime();
  dtLogPctLast = dtLogPctStart;
  SetLogPctMax(iMax);
  bLogPctReachedFirst = false;
  bLogPctReachedSecond = false;
  iLogPctLastPct = 0;
}

// One progress line at most per call: when the first or second reminder falls
// due together with a new step, all of them count as reported by that line.
void TLog::LogPct(int iX, std::string_view sText) {
  std::lock_guard lock(fLock);
  const TDateTime now = NowDateTime();
  const int maximum = iLogPctMax < 1 ? 1 : iLogPctMax;
  const int pct = static_cast<int>(static_cast<int64_t>(iX) * 100 / maximum);
  const int64_t sinceStartMs = MillisecondsBetween(dtLogPctStart, now);
  const int64_t sinceLastMs = MillisecondsBetween(dtLogPctLast, now);

  bool write = false;
  if (!bLogPctReachedFirst &&
      sinceStartMs >= static_cast<int64_t>(GetLogPctFirstInfoSecs()) * 1000) {
    bLogPctReachedFirst = true;
    write = true;
  }
  if (!bLogPctReachedSecond &&
      sinceStartMs >= static_cast<int64_t>(GetLogPctSecondInfoMins()) * 60000) {
    bLogPctReachedSecond = true;
    write = true;
  }
  const int step = std::max(1, GetLogPctPercentage());
  if (pct >= iLogPctLastPct + step &&
      sinceLastMs >= static_cast<int64_t>(GetLogPctDiffInfoSecs()) * 1000) {
    iLogPctLastPct = pct - pct % step;
    write = true;
  }
  if (!write)
    return;
  Log(GetLogPctLoglevel(), TrimControlAndBlank(sText) + " " + std::to_string(pct) + "% (" +
                               std::to_string(iX) + "/" + std::to_string(maximum) + ")");
  dtLogPctLast = now;
}

// ---------------------------------------------------------------- memo viewer

bool IsMemoViewerBanner(std::string_view line) {
  return line.empty() || line.starts_with("**********") || line.starts_with("----------");
}

void TLog::StartMemoViewer(LineSink memo) {
  std::lock_guard lock(fLock);
  memoViewer = std::move(memo);
  if (!memoViewer)
    return;
  memoViewer("");
  memoViewer("********** Log and Errors startet at " + DateTimeToText(NowDateTime()) +
             "**********");
  memoViewer("");
}

void TLog::StopMemoViewer() {
  std::lock_guard lock(fLock);
  if (!memoViewer)
    return;
  // Detach first, so a sink that throws is gone all the same.
  LineSink memo = std::move(memoViewer);
  memoViewer = nullptr;
  memo("");
  memo("---------- Log and Errors stopped at " + DateTimeToText(NowDateTime()) + "----------");
}

// ---------------------------------------------------------------- records

bool TLog::LogRecord(const LogRecordSource& dsShow) {
  std::lock_guard lock(fLock);
  std::vector<LogRecordField> fields;
  std::string name;
  try {
    fields = dsShow.Fields();
    name = dsShow.Name();
  } catch (const std::exception& error) {
    Error("The record could not be logged.", error);
    return false;
  }
  Info("Datensatz aus Dataset: <" + name + ">");
  Info("");
  for (const LogRecordField& field : fields)
    Info(PadText(field.name + ":", ' ', 30, false) + "<" + FieldValueText(field) + ">");
  Info(std::string(61, '-'));
  return true;
}

// With bShowFieldnames the key's field names joined by ";"; without it only
// how many fields the key has ("Key: 2").
std::string TLog::RecordKeyInfo(const LogRecordSource& tblShow, bool bShowFieldnames) {
  std::vector<std::string> keys;
  try {
    keys = tblShow.KeyFields();
  } catch (const std::exception&) {
    return "Key: Fehler bei der Ermittlung";
  }
  if (keys.empty())
    return "Key: kann nicht bestimmt werden **";
  if (!bShowFieldnames)
    return "Key: " + std::to_string(keys.size());
  std::string joined = keys.front();
  for (size_t i = 1; i < keys.size(); ++i)
    joined += ";" + keys[i];
  return "Key: " + joined;
}

}  // namespace brevora
