// Where the bytes come from: a file or memory, read at any position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvek {

// Positional reads, so that the probe and the stream can share one input without seeking.
class RandomAccessInput {
 public:
  virtual ~RandomAccessInput() = default;
  // Up to len bytes at offset; fewer only at the end. Throws IoError on a read error.
  virtual std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) = 0;
  virtual std::uint64_t size() const = 0;
  // The len bytes at offset (fewer only at the end) in place, valid until the next view: no
  // copy for readers that walk a large file. Null when the input cannot show them so.
  virtual const std::uint8_t* view(std::uint64_t offset, std::size_t len);
};

class FileInput final : public RandomAccessInput {
 public:
  explicit FileInput(int fd);  // borrowed; the caller closes it
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;
  std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) override;
  std::uint64_t size() const override { return size_; }
  // A mapping of the file, one window at a time, so that memory stays small whatever the size.
  const std::uint8_t* view(std::uint64_t offset, std::size_t len) override;

 private:
  void unmap();

  int fd_;
  std::uint64_t size_;
  bool mappable_;
  void* map_ = nullptr;
  std::size_t mapBytes_ = 0;
};

class MemoryInput final : public RandomAccessInput {
 public:
  MemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t len) override;
  std::uint64_t size() const override { return size_; }
  const std::uint8_t* view(std::uint64_t offset, std::size_t) override {
    return offset <= size_ ? data_ + offset : nullptr;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace tolvek
