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
  // How every region enters and leaves, and the blur and scale it comes from and goes to.
  struct Timing {
    float duration = 0;
    float bounce = 0;
  };
  Timing region_enter{0.3F, 0.1F};
  Timing region_leave{0.24F, 0.0F};
  float blur_from = 3.0F;
  float scale_from = 0.92F;
  bool plain_copied = false;  // a plain square in place of the text "Copied"
};

// A copy of the record.
MotionTuning motion_tuning();

}  // namespace tavrin::kivra_ui::capture_capsule
