#include "standin_script.h"

#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "standin_internal.h"

namespace standin {
namespace {

constexpr char kScriptMark[] = "#!tillvo-standin-script";
constexpr ULONGLONG kReplyPatienceMs = 5000;
constexpr UINT_PTR kScriptTimer = 1;
constexpr UINT_PTR kCloseTimer = 2;
// What WM_DPICHANGED carries unless the script names a DPI: 150 %.
constexpr int kDefaultDpi = 144;

// --- Standard codec, written from the wire format, independent of the
// host's own codec so that the transcript checks it.

class Writer {
 public:
  void Byte(uint8_t byte) { bytes_.push_back(byte); }
  void Raw(const void* data, size_t size) {
    auto* begin = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
  }
  void Size(size_t size) {
    if (size < 254) {
      Byte(static_cast<uint8_t>(size));
    } else if (size <= 0xFFFF) {
      Byte(254);
      uint16_t value = static_cast<uint16_t>(size);
      Raw(&value, 2);
    } else {
      Byte(255);
      uint32_t value = static_cast<uint32_t>(size);
      Raw(&value, 4);
    }
  }
  void Align(size_t alignment) {
    while (bytes_.size() % alignment) Byte(0);
  }
  size_t size() const { return bytes_.size(); }
  void Patch(size_t at, uint8_t byte) { bytes_[at] = byte; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

void SkipSpace(const char** text) {
  while (**text == ' ' || **text == '\t' || **text == ',' || **text == ':') {
    ++*text;
  }
}

bool ParseString(const char** text, std::string* out) {
  if (**text != '"') return false;
  ++*text;
  while (**text && **text != '"') {
    if (**text == '\\' && (*text)[1]) ++*text;
    out->push_back(*(*text)++);
  }
  if (**text != '"') return false;
  ++*text;
  return true;
}

bool ParseValue(const char** text, Writer* out);

// Elements until `close`, counted into the size byte reserved before them;
// scripts keep collections under 254 elements.
bool ParseElements(const char** text, char close, Writer* out, int per_item) {
  size_t count_at = out->size();
  out->Byte(0);
  int count = 0;
  SkipSpace(text);
  while (**text && **text != close) {
    for (int i = 0; i < per_item; ++i) {
      if (!ParseValue(text, out)) return false;
      SkipSpace(text);
    }
    ++count;
  }
  if (**text != close || count >= 254) return false;
  ++*text;
  out->Patch(count_at, static_cast<uint8_t>(count));
  return true;
}

bool ParseValue(const char** text, Writer* out) {
  SkipSpace(text);
  const char* at = *text;
  auto word = [&](const char* w) {
    size_t length = std::strlen(w);
    if (std::strncmp(at, w, length) != 0) return false;
    *text += length;
    return true;
  };
  if (word("null")) return out->Byte(0), true;
  if (word("true")) return out->Byte(1), true;
  if (word("false")) return out->Byte(2), true;
  if (*at == '"') {
    std::string value;
    if (!ParseString(text, &value)) return false;
    out->Byte(7);
    out->Size(value.size());
    out->Raw(value.data(), value.size());
    return true;
  }
  if (*at == '[')
    return ++*text, out->Byte(12), ParseElements(text, ']', out, 1);
  if (*at == '{')
    return ++*text, out->Byte(13), ParseElements(text, '}', out, 2);
  if (*at == '@') {
    // Custom types are the bytes the standard codec leaves free.
    char* end = nullptr;
    long type = std::strtol(at + 1, &end, 10);
    if (end == at + 1 || type < 128 || type > 255) return false;
    *text = end;
    out->Byte(static_cast<uint8_t>(type));
    return ParseValue(text, out);
  }
  char* end = nullptr;
  double number = std::strtod(at, &end);
  if (end == at) return false;
  if (std::memchr(at, '.', end - at)) {
    out->Byte(6);
    out->Align(8);
    out->Raw(&number, 8);
  } else {
    long long integer = std::strtoll(at, nullptr, 10);
    if (integer >= INT32_MIN && integer <= INT32_MAX) {
      int32_t value = static_cast<int32_t>(integer);
      out->Byte(3);
      out->Raw(&value, 4);
    } else {
      int64_t value = integer;
      out->Byte(4);
      out->Raw(&value, 8);
    }
  }
  *text = end;
  return true;
}

class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
  bool Byte(uint8_t* byte) {
    if (at_ >= bytes_.size()) return false;
    *byte = bytes_[at_++];
    return true;
  }
  bool Raw(void* data, size_t size) {
    if (bytes_.size() - at_ < size) return false;
    std::memcpy(data, bytes_.data() + at_, size);
    at_ += size;
    return true;
  }
  bool Size(size_t* size) {
    uint8_t first = 0;
    if (!Byte(&first)) return false;
    if (first < 254) return *size = first, true;
    if (first == 254) {
      uint16_t value = 0;
      return Raw(&value, 2) && (*size = value, true);
    }
    uint32_t value = 0;
    return Raw(&value, 4) && (*size = value, true);
  }
  void Align(size_t alignment) {
    while (at_ % alignment && at_ < bytes_.size()) ++at_;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const Bytes& bytes_;
  size_t at_ = 0;
};

std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

bool ReadValue(Reader* in, std::string* out, int depth);

template <typename Number>
bool ReadNumbers(Reader* in, size_t alignment, std::string* out) {
  size_t count = 0;
  if (!in->Size(&count)) return false;
  in->Align(alignment);
  *out += "<";
  for (size_t i = 0; i < count; ++i) {
    Number value{};
    if (!in->Raw(&value, sizeof(value))) return false;
    std::ostringstream number;
    number << +value;
    *out += (i ? " " : "") + number.str();
  }
  *out += ">";
  return true;
}

bool ReadValue(Reader* in, std::string* out, int depth) {
  uint8_t type = 0;
  if (depth > 64 || !in->Byte(&type)) return false;
  switch (type) {
    case 0:
      return *out += "null", true;
    case 1:
      return *out += "true", true;
    case 2:
      return *out += "false", true;
    case 3: {
      int32_t value = 0;
      return in->Raw(&value, 4) && (*out += std::to_string(value), true);
    }
    case 4: {
      int64_t value = 0;
      return in->Raw(&value, 8) && (*out += std::to_string(value), true);
    }
    case 6: {
      double value = 0;
      in->Align(8);
      if (!in->Raw(&value, 8)) return false;
      std::ostringstream number;
      number << value;
      return *out += number.str(), true;
    }
    case 5:
    case 7: {
      size_t size = 0;
      if (!in->Size(&size)) return false;
      std::string text(size, '\0');
      return in->Raw(&text[0], size) && (*out += Quote(text), true);
    }
    case 8:
      return ReadNumbers<uint8_t>(in, 1, out);
    case 9:
      return ReadNumbers<int32_t>(in, 4, out);
    case 10:
      return ReadNumbers<int64_t>(in, 8, out);
    case 11:
      return ReadNumbers<double>(in, 8, out);
    case 14:
      return ReadNumbers<float>(in, 4, out);
    case 12:
    case 13: {
      size_t count = 0;
      if (!in->Size(&count)) return false;
      *out += type == 12 ? "[" : "{";
      for (size_t i = 0; i < count; ++i) {
        if (i) *out += ", ";
        if (!ReadValue(in, out, depth + 1)) return false;
        if (type == 13) {
          *out += ": ";
          if (!ReadValue(in, out, depth + 1)) return false;
        }
      }
      *out += type == 12 ? "]" : "}";
      return true;
    }
    default:
      if (type < 128) return false;
      *out += "@" + std::to_string(type) + " ";
      return ReadValue(in, out, depth + 1);
  }
}

std::string Describe(const Bytes& bytes) {
  if (bytes.empty()) return "(empty)";
  Reader in(bytes);
  std::string value;
  if (!ReadValue(&in, &value, 0) || !in.done()) return "(not decodable)";
  return value;
}

std::string Hex(const Bytes& bytes) {
  std::string hex;
  char digits[4];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof(digits), "%s%02x", hex.empty() ? "" : " ",
                  byte);
    hex += digits;
  }
  return hex;
}

bool ParseHex(const char* text, Bytes* out) {
  while (*text) {
    if (*text == ' ') {
      ++text;
      continue;
    }
    char* end = nullptr;
    char digits[3] = {text[0], text[1] ? text[1] : '\0', '\0'};
    long byte = std::strtol(digits, &end, 16);
    if (end != digits + 2) return false;
    out->push_back(static_cast<uint8_t>(byte));
    text += 2;
  }
  return true;
}

std::string ExpandChannel(const std::string& channel) {
  const std::string pigeon =
      "dev.flutter.pigeon.firebase_core_platform_interface.";
  if (channel.rfind("core.", 0) == 0) {
    return pigeon + "FirebaseCoreHostApi." + channel.substr(5);
  }
  if (channel.rfind("app.", 0) == 0) {
    return pigeon + "FirebaseAppHostApi." + channel.substr(4);
  }
  return channel;
}

std::wstring Widen(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      &wide[0], size);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string narrow(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      &narrow[0], size, nullptr, nullptr);
  return narrow;
}

// True when only blanks are left.
bool AtEnd(std::istringstream* words) {
  *words >> std::ws;
  return words->eof();
}

// Reads `count` integers into `values`; false when one is not an integer.
bool ReadIntegers(std::istringstream* words, int* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!(*words >> values[i])) return false;
  }
  return true;
}

std::string RectText(const RECT& rect) {
  return "(" + std::to_string(rect.left) + ", " + std::to_string(rect.top) +
         ", " + std::to_string(rect.right - rect.left) + ", " +
         std::to_string(rect.bottom - rect.top) + ")";
}

// Committed memory that belongs to this process alone, as the system counts
// a process's private bytes; walked region by region, which works the same
// on Windows and under Wine (whose process counters leave it at zero).
size_t PrivateBytes() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* at = nullptr;
  while (VirtualQuery(at, &region, sizeof(region)) == sizeof(region)) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      total += region.RegionSize;
    }
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return total;
}

// The system's handle table, as NtQuerySystemInformation lists it.
constexpr ULONG kExtendedHandleInformation = 64;
struct HandleTableEntry {
  void* object;
  ULONG_PTR process_id;
  ULONG_PTR handle;
  ULONG access;
  USHORT back_trace;
  USHORT type;
  ULONG attributes;
  ULONG reserved;
};
struct HandleTable {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleTableEntry entries[1];
};

// This process's entries in the system's handle table, or 0.
size_t HandlesInSystemTable() {
  using Query = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
  // Through a generic function pointer, as the system hands it out.
  auto query =
      reinterpret_cast<Query>(reinterpret_cast<void (*)()>(GetProcAddress(
          GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  constexpr NTSTATUS kLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
  std::vector<ULONG_PTR> buffer(8192);
  for (;;) {
    ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
    NTSTATUS status =
        query(kExtendedHandleInformation, buffer.data(), size, nullptr);
    if (status == kLengthMismatch && buffer.size() < (size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0) return 0;
    break;
  }
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  size_t fits =
      (buffer.size() * sizeof(ULONG_PTR) - offsetof(HandleTable, entries)) /
      sizeof(HandleTableEntry);
  size_t count = 0;
  for (size_t i = 0; i < table->count && i < fits; ++i) {
    if (table->entries[i].process_id == GetCurrentProcessId()) ++count;
  }
  return count;
}

// Wine answers GetProcessHandleCount with zero; its system handle table
// does list each process's handles.
size_t HandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
    return count;
  }
  return HandlesInSystemTable();
}

}  // namespace

std::unique_ptr<Script> Script::Load(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::string line;
  if (!std::getline(file, line) || line.rfind(kScriptMark, 0) != 0) {
    std::fprintf(stderr,
                 "tillvo stand-in engine: %s is not a script: its first line "
                 "must be %s\n",
                 Narrow(path).c_str(), kScriptMark);
    std::fflush(stderr);
    return nullptr;
  }
  std::vector<std::string> lines;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return std::unique_ptr<Script>(new Script(std::move(lines)));
}

Script::Script(std::vector<std::string> lines) : lines_(std::move(lines)) {}

Script::~Script() = default;

void Script::Start(FlutterDesktopEngine* engine, HWND view) {
  engine_ = engine;
  view_ = view;
  wchar_t path[MAX_PATH];
  DWORD length =
      GetEnvironmentVariableW(L"TILLVO_STANDIN_TRANSCRIPT", path, MAX_PATH);
  std::wstring transcript;
  if (length > 0 && length < MAX_PATH) {
    transcript.assign(path, length);
  } else {
    wchar_t temporary[MAX_PATH];
    DWORD temporary_length = GetTempPathW(MAX_PATH, temporary);
    transcript = std::wstring(temporary, temporary_length) +
                 L"tillvo-standin-transcript.txt";
  }
  transcript_file_ = transcript;
  std::ofstream(transcript_file_.c_str(), std::ios::trunc);
  Note("tillvo stand-in engine: the Dart side's transcript");
  std::string arguments;
  for (const std::string& argument : engine->entrypoint_arguments) {
    arguments += (arguments.empty() ? "" : ", ") + Quote(argument);
  }
  Note("arguments: [" + arguments + "]");
  for (const std::string& request : engine->registrar_requests) {
    Note("registrar: " + request);
  }
  Note(std::string("first frame: main window ") +
       (engine->visible_before_first_frame ? "visible" : "hidden") +
       " before it");
  Step();
}

void Script::Note(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::ofstream(transcript_file_.c_str(), std::ios::app) << line << "\n";
  transcript_text_ += Widen(line) + L"\r\n";
  InvalidateRect(view_, nullptr, FALSE);
}

void Script::Step() {
  KillTimer(view_, kScriptTimer);
  if (finished_) return;
  for (;;) {
    if (waiting_for_ && !CollectReply()) {
      SetTimer(view_, kScriptTimer, 10, nullptr);
      return;
    }
    if (batch_ && (batch_->lines_left == 0 || next_line_ >= lines_.size())) {
      if (!CollectBatchReplies()) {
        SetTimer(view_, kScriptTimer, 10, nullptr);
        return;
      }
      batch_.reset();
      // The message loop turns between batches, as between Dart frames.
      SetTimer(view_, kScriptTimer, 0, nullptr);
      return;
    }
    if (next_line_ >= lines_.size()) break;
    const std::string& line = lines_[next_line_++];
    if (batch_) {
      RunBatchLine(line);
    } else {
      RunLine(line);
    }
  }
  Finish();
}

bool Script::TakeReply(uint64_t delivery, Bytes* reply) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!FlutterStandinGetResponse(engine_, delivery, &data, &size)) {
    return false;
  }
  reply->assign(data, data + size);
  // Long scripts run in constant memory: an answer taken is forgotten.
  FlutterStandinRetireDelivery(engine_, delivery);
  return true;
}

bool Script::CollectReply() {
  Bytes reply;
  if (TakeReply(waiting_for_, &reply)) {
    Note("  reply: " + Describe(reply));
    Note("  reply bytes: " + Hex(reply));
  } else if (GetTickCount64() - waiting_since_ > kReplyPatienceMs) {
    Note("  no reply");
  } else {
    return false;
  }
  waiting_for_ = 0;
  return true;
}

bool Script::CollectBatchReplies() {
  Batch& batch = *batch_;
  // Patience counts from the batch's last request, however long sending took.
  if (!batch.sent_at) batch.sent_at = GetTickCount64();
  Bytes reply;
  auto answered = [&](uint64_t delivery) {
    if (!TakeReply(delivery, &reply)) return false;
    CountReply(reply);
    return true;
  };
  batch.pending.erase(
      std::remove_if(batch.pending.begin(), batch.pending.end(), answered),
      batch.pending.end());
  if (!batch.pending.empty() &&
      GetTickCount64() - batch.sent_at <= kReplyPatienceMs) {
    return false;
  }
  batch.without_reply = batch.pending.size();
  size_t replies = batch.values + batch.errors + batch.empty + batch.other;
  size_t rules_broken =
      FlutterStandinProtocolViolationCount() - batch.rules_broken_before;
  Note("  batch: " + std::to_string(batch.requests) + " requests, " +
       std::to_string(replies) + " replies (" + std::to_string(batch.values) +
       " values, " + std::to_string(batch.errors) + " errors, " +
       std::to_string(batch.empty) + " empty, " + std::to_string(batch.other) +
       " other), " + std::to_string(batch.without_reply) + " without reply, " +
       std::to_string(batch.without_handler) + " without handler, " +
       std::to_string(batch.script_errors) + " script errors, " +
       std::to_string(rules_broken) + " engine rules broken");
  return true;
}

// Replies are lists: one element for a success, three for an error.
void Script::CountReply(const Bytes& reply) {
  if (reply.empty()) {
    ++batch_->empty;
  } else if (reply.size() > 1 && reply[0] == 12 && reply[1] == 1) {
    ++batch_->values;
  } else if (reply.size() > 1 && reply[0] == 12 && reply[1] == 3) {
    ++batch_->errors;
  } else {
    ++batch_->other;
  }
}

void Script::RunBatchLine(const std::string& line) {
  Batch& batch = *batch_;
  --batch.lines_left;
  std::string channel;
  Bytes message;
  std::string error;
  if (!ParseRequest(line, &channel, &message, &error)) {
    ++batch.script_errors;
    return;
  }
  ++batch.requests;
  uint64_t delivery = Deliver(channel, message);
  if (!delivery) {
    ++batch.without_handler;
    return;
  }
  // Most handlers answer at once; only the others wait for the batch's end.
  Bytes reply;
  if (TakeReply(delivery, &reply)) {
    CountReply(reply);
  } else {
    batch.pending.push_back(delivery);
  }
}

void Script::RunLine(const std::string& line) {
  Note("> " + line);
  std::istringstream words(line);
  std::string command;
  words >> command;
  HWND main_window = GetAncestor(view_, GA_ROOT);
  const bool takes_no_values =
      command == "window" || command == "close" || command == "fontchange" ||
      command == "themechange" || command == "sample" || command == "quit";
  if (takes_no_values && !AtEnd(&words)) {
    Note("  script error: " + command + " takes no values");
    return;
  }
  if (command == "window") {
    RECT outer = {};
    RECT client = {};
    RECT view = {};
    GetWindowRect(main_window, &outer);
    GetClientRect(main_window, &client);
    GetWindowRect(view_, &view);
    MapWindowPoints(nullptr, main_window, reinterpret_cast<POINT*>(&view), 2);
    Note(std::string("  window: ") +
         (IsWindowVisible(main_window) ? "visible" : "hidden") + ", outer " +
         RectText(outer) + ", client " + RectText(client) + ", view " +
         RectText(view));
    return;
  }
  if (command == "resize") {
    int size[2] = {};
    if (!ReadIntegers(&words, size, 2) || !AtEnd(&words) || size[0] <= 0 ||
        size[1] <= 0) {
      Note(
          "  script error: resize takes a width and a height in pixels, "
          "both above 0");
      return;
    }
    SetWindowPos(main_window, nullptr, 0, 0, size[0], size[1],
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  if (command == "dpichange") {
    // As the system sends it when the window moves to another monitor.
    int edges[4] = {};
    int dpi = kDefaultDpi;
    bool valid = ReadIntegers(&words, edges, 4);
    if (valid && !AtEnd(&words)) valid = ReadIntegers(&words, &dpi, 1);
    if (!valid || !AtEnd(&words) || edges[2] <= edges[0] ||
        edges[3] <= edges[1] || dpi < 96 || dpi > 480) {
      Note(
          "  script error: dpichange takes left, top, right and bottom in "
          "pixels, right above left and bottom above top, then optionally "
          "a DPI from 96 to 480");
      return;
    }
    RECT suggested = {edges[0], edges[1], edges[2], edges[3]};
    SendMessageW(main_window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    return;
  }
  if (command == "themechange") {
    SendMessageW(main_window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    return;
  }
  if (command == "fontchange") {
    int before = engine_->reload_fonts_count;
    SendMessageW(main_window, WM_FONTCHANGE, 0, 0);
    Note("  fonts reloaded: " +
         std::to_string(engine_->reload_fonts_count - before));
    return;
  }
  if (command == "close") {
    // A headless run's screenshot is taken while the window is still there.
    if (!ArmCloseTimer()) PostMessageW(main_window, WM_CLOSE, 0, 0);
    return;
  }
  if (command == "quit") {
    PostQuitMessage(0);
    return;
  }
  if (command == "sample") {
    NoteProcessFigures();
    return;
  }
  if (command == "batch") {
    size_t count = 0;
    if (!(words >> count) || !AtEnd(&words)) {
      Note("  script error: cannot read the count");
      return;
    }
    batch_ = std::make_unique<Batch>();
    batch_->lines_left = count;
    batch_->rules_broken_before = FlutterStandinProtocolViolationCount();
    return;
  }
  std::string channel;
  Bytes message;
  std::string error;
  if (!ParseRequest(line, &channel, &message, &error)) {
    Note("  script error: " + error);
    return;
  }
  Note("  request bytes: " + Hex(message));
  uint64_t delivery = Deliver(channel, message);
  if (!delivery) {
    Note("  no handler on the channel");
    return;
  }
  waiting_for_ = delivery;
  waiting_since_ = GetTickCount64();
}

bool Script::ParseRequest(const std::string& line, std::string* channel,
                          Bytes* message, std::string* error) {
  std::istringstream words(line);
  std::string command;
  words >> command >> *channel;
  std::string rest;
  std::getline(words, rest);
  if (command == "send") {
    Writer writer;
    const char* text = rest.c_str();
    if (!ParseValue(&text, &writer) || (SkipSpace(&text), *text != '\0')) {
      *error = "cannot read the value";
      return false;
    }
    *message = writer.bytes();
    return true;
  }
  if (command == "raw") {
    if (!ParseHex(rest.c_str(), message)) {
      *error = "cannot read the bytes";
      return false;
    }
    return true;
  }
  *error = "unknown command";
  return false;
}

uint64_t Script::Deliver(const std::string& channel, const Bytes& message) {
  return FlutterStandinDeliverMessage(engine_, ExpandChannel(channel).c_str(),
                                      message.data(), message.size());
}

void Script::NoteProcessFigures() {
  Note("  process: private bytes " + std::to_string(PrivateBytes()) +
       ", handles " + std::to_string(HandleCount()));
}

void Script::Finish() {
  finished_ = true;
  Note("end of script");
  ArmCloseTimer();
}

bool Script::ArmCloseTimer() {
  wchar_t value[32];
  DWORD length =
      GetEnvironmentVariableW(L"TILLVO_STANDIN_CLOSE_AFTER_MS", value, 32);
  if (length == 0 || length >= 32) return false;
  SetTimer(view_, kCloseTimer, static_cast<UINT>(_wtoi(value)), nullptr);
  return true;
}

void Script::OnTimer(UINT_PTR timer) {
  if (timer == kScriptTimer) {
    Step();
  } else if (timer == kCloseTimer) {
    KillTimer(view_, kCloseTimer);
    PostMessageW(GetAncestor(view_, GA_ROOT), WM_CLOSE, 0, 0);
  }
}

}  // namespace standin
