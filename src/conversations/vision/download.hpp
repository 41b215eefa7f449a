#pragma once
// The local vision models (face detection, face recognition, text recognition with its
// dictionaries) and their download into the models folder.

#include <atomic>
#include <functional>

#include "base/report.hpp"

namespace tavrin::vision::download {

// Set by whoever starts the download thread; the thread clears it when it ends. Process-wide by
// design: one download of the models runs in the process at a time.
inline std::atomic<bool> RUNNING{false};

// Downloads the local vision models. This build has no source for them: it fails with "local
// vision models are not available on this build".
base::Result<void> download_models();

// Body of the vision model download thread: runs `download` (the real one by default), logs
// its outcome and clears RUNNING.
void download_thread(const std::function<base::Result<void>()>& download = download_models);

}  // namespace tavrin::vision::download
