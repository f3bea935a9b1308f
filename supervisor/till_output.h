// The till's standard output and error as the supervisor takes them: one
// pipe per stream, whose reading end the supervisor reads without blocking
// on its main thread (its event says when bytes came or the pipe closed),
// and whose writing end the till inherits as its standard handle. The bytes
// of each stream become whole lines of their own, whatever the other stream
// writes in between. Supervisor's main thread only.
#ifndef SUPERVISOR_TILL_OUTPUT_H_
#define SUPERVISOR_TILL_OUTPUT_H_

#include <windows.h>

#include <string>
#include <vector>

#include "platform/unique_handle.h"

// Cuts a stream's bytes into lines that end in LF (CR LF stays as it
// came); zero bytes are dropped, since nothing writes them into text. A
// line longer than kLongestLogLine is given out in pieces of that length.
class LineAssembler {
 public:
  // Appends to `lines` every line that `data` completes.
  void Add(const char* data, size_t size, std::string* lines);
  // Appends the open partial line, ended with LF, when there is one.
  void Close(std::string* lines);

 private:
  std::string partial_;
};

class StreamReader {
 public:
  StreamReader() = default;
  // A read still under way is cancelled before its buffer goes.
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // A pipe for one of the till's streams, named after the supervisor's
  // process, its start and `stream` (1 or 2), refusing every other client;
  // `till_end` gets the inheritable writing end. False with `error` set.
  bool Create(unsigned stream, firebase::UniqueFileHandle* till_end,
              std::string* error);

  // Signalled when a read completed; valid after Create.
  HANDLE event() const { return event_.get(); }
  bool open() const { return pipe_ && !closed_; }

  // Takes every byte that has arrived, without waiting, into `bytes`, and
  // starts the next read. False once the pipe is closed: the till and
  // everything that inherited its end are gone.
  bool Collect(std::string* bytes);

  // Takes every byte written into the pipe before the call, also those a
  // read has yet to report, and starts the next read: for the moments when
  // the till has stopped writing (it crashed or ended). Waits only for the
  // pipe's own answers.
  void Drain(std::string* bytes);

 private:
  bool StartRead();
  // Ends the read under way, keeping what it took.
  void EndRead(std::string* bytes);

  firebase::UniqueFileHandle pipe_;
  firebase::UniqueHandle event_;
  OVERLAPPED overlapped_ = {};
  std::vector<char> buffer_;
  bool pending_ = false;
  bool closed_ = false;
};

#endif  // SUPERVISOR_TILL_OUTPUT_H_
