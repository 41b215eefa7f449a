#pragma once
// The capture capsule's motion tuning: one process-wide record, read under its lock each time a
// value is needed; nothing in the program changes it.

namespace tavrin::kivra_ui::capture_capsule {

struct SpringTuning {
  double duration = 0.3;
  double bounce = 0.15;
};

struct MotionTuning {
  double result_time = 25.0;   // a result and a granted permission stay this long
  double failure_time = 4.0;   // a failure stays this long
  double third_time = 3.5;
  SpringTuning shell;
  SpringTuning hide;
  double value = 0.25;
  bool plain_copied = false;  // a plain square in place of the text "Copied"
};

// A copy of the record.
MotionTuning motion_tuning();

}  // namespace tavrin::kivra_ui::capture_capsule
