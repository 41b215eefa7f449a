#pragma once
// Long recordings go up as FLAC: 16 kHz mono audio (a WAV stream or float samples) becomes a
// temporary FLAC file private to the user, which is deleted when its owner lets go of it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "base/fd.hpp"
#include "base/report.hpp"

namespace tavrin::tavrin::flac {

// An open file descriptor, closed when dropped.
using FileHandle = base::Fd;

// The encoded file, owned by the caller until the upload is over. Dropping it deletes the file
// (a failed deletion is ignored) and closes it.
class EncodedUpload {
 public:
  EncodedUpload(std::filesystem::path path, std::uint64_t size, FileHandle file)
      : path_(std::move(path)), size_(size), file_(std::move(file)) {}
  EncodedUpload(EncodedUpload&&) noexcept = default;
  EncodedUpload& operator=(EncodedUpload&&) = delete;
  ~EncodedUpload();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  // Read and write, positioned at its start when handed over.
  int fd() const { return file_.get(); }

 private:
  std::filesystem::path path_;
  std::uint64_t size_;
  FileHandle file_;
};

// Reads up to `buffer.size()` bytes into `buffer`; 0 at the end of the stream.
using ByteReader = std::function<base::Result<std::size_t>(std::span<char> buffer)>;
// A reader over a descriptor, repeating reads that a signal interrupted.
ByteReader fd_reader(int fd);

// Makes the names of temporary files unique within the process; one step per name tried.
inline std::atomic<std::uint64_t> TEMP_NAMES{0};

// A new file "tavrin-upload-{pid}-{n}.flac" in the temporary folder, created with mode 0600 and
// never over an existing one.
struct TempFile {
  FileHandle file;
  std::filesystem::path path;
};
base::Result<TempFile> create_temp_file();

// Encodes a canonical 44-byte-header WAV of 16-bit mono PCM at 16 kHz holding `samples` samples,
// streamed through small buffers.
base::Result<EncodedUpload> encode_upload(const ByteReader& wav, std::uint64_t samples);
// Encodes float samples (mono, 16 kHz), limited to -1..1.
base::Result<EncodedUpload> encode_samples(std::span<const float> samples);

}  // namespace tavrin::tavrin::flac
