/*
 * Adapts a reader of several streams to callers that take one stream each. For a single stream,
 * OneStream just forwards the calls. For more, the readers made by CapturePass::stream share one
 * pass: a read has readFor fill its stream's queue, then empties that queue to the caller. Nothing
 * is locked, so the readers of one pass belong on one thread.
 */
#include "capture.h"

#include <utility>

namespace tolvek {
namespace {

class OneStream final : public CaptureReader {
 public:
  explicit OneStream(std::unique_ptr<MultiCaptureReader> reader) : reader_(std::move(reader)) {}
  CaptureTraits traits() const override { return reader_->traits(); }
  bool read(std::vector<CaptureEvent>& events) override { return reader_->read(events, nullptr); }
  const TransportChecks* checks() const override { return reader_->checks(); }

 private:
  std::unique_ptr<MultiCaptureReader> reader_;
};

// The payload an event carries, if any.
Payload* payloadOf(CaptureEvent& event) {
  if (auto* start = std::get_if<PesStart>(&event)) return &start->first;
  return std::get_if<Payload>(&event);
}

}  // namespace

std::unique_ptr<CaptureReader> oneStream(std::unique_ptr<MultiCaptureReader> reader) {
  return std::make_unique<OneStream>(std::move(reader));
}

class CapturePass::StreamReader final : public CaptureReader {
 public:
  StreamReader(std::shared_ptr<CapturePass> pass, std::size_t stream) : pass_(std::move(pass)), stream_(stream) {}
  CaptureTraits traits() const override { return pass_->reader_->traits(); }
  const TransportChecks* checks() const override { return pass_->reader_->checks(); }

  bool read(std::vector<CaptureEvent>& events) override {
    // Frees the bytes behind the events of the previous read, so the caller must be done with them
    // by now.
    taken_.clear();
    const bool more = pass_->readFor(stream_);
    std::deque<Held>& waiting = pass_->waiting_[stream_];
    // Moved, the bytes stay where the events point until the next read.
    while (!waiting.empty()) {
      taken_.push_back(std::move(waiting.front()));
      waiting.pop_front();
      events.push_back(taken_.back().event);
    }
    // Events still queued when the capture has ended give true once more; the next call, given an
    // empty vector, gives false.
    return more || !events.empty();
  }

 private:
  std::shared_ptr<CapturePass> pass_;
  std::size_t stream_;
  std::deque<Held> taken_;
};

std::shared_ptr<CapturePass> CapturePass::start(std::unique_ptr<MultiCaptureReader> reader) {
  return std::shared_ptr<CapturePass>(new CapturePass(std::move(reader)));
}

// waiting_ is sized through the member because the parameter is already moved from, which needs
// reader_ declared before it.
CapturePass::CapturePass(std::unique_ptr<MultiCaptureReader> reader)
    : reader_(std::move(reader)), waiting_(reader_->streams()) {}

std::unique_ptr<CaptureReader> CapturePass::stream(std::size_t i) {
  return std::make_unique<StreamReader>(shared_from_this(), i);
}

bool CapturePass::readFor(std::size_t i) {
  while (waiting_[i].empty() && !ended_) {
    events_.clear();
    streamOf_.clear();
    // The last read may append events too, so they are queued below even when it returns false.
    ended_ = !reader_->read(events_, &streamOf_);
    for (std::size_t k = 0; k < events_.size(); ++k) {
      if (streamOf_[k] != MultiCaptureReader::kEveryStream) {
        keep(streamOf_[k], events_[k]);
        continue;
      }
      for (std::size_t s = 0; s < waiting_.size(); ++s) keep(s, events_[k]);
    }
  }
  return !ended_;
}

void CapturePass::keep(std::size_t stream, const CaptureEvent& event) {
  Held& held = waiting_[stream].emplace_back(Held{event, {}});
  if (Payload* p = payloadOf(held.event)) {
    held.bytes.assign(p->data, p->data + p->bytes);
    // The stored event must point at its own copy, as the reader's bytes last only until its next
    // read.
    p->data = held.bytes.data();
  }
}

}  // namespace tolvek
