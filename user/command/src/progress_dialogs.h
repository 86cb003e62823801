// The progress dialogs that follow a drive: the background format, and the lengthy and
// recovery mounts. Each closes itself, or changes, when the drive's state says it is over.
#pragma once
#include "base_dialog.h"

// {maximum, value} for the progress bar from the drive's progress record's first four words.
void ProgressBarValues(const ULONG Words[4], ULONG Out[2]);

class DriveProgressDLG : public BaseDLG {
 public:
  DriveProgressDLG(int Template, char Letter, int Bar) : BaseDLG(Template), letter_(Letter), bar_(Bar) {}
  char Letter() const { return letter_; }
  // Follows the drive through a one-shot status callback.
  virtual void Arm() = 0;

 protected:
  void Destroying() override;
  void ShowProgress();
  // Registers the callback on the words read now with the masks given; FALSE when none was.
  bool Follow(ULONG Mask1, ULONG Mask2, ULONG Mask3);
  // The callback is used up once it fires.
  static void Fired(PVOID Context);
  void InitCommon();
  char letter_;
  int bar_;
  ULONG callback_ = 0;
  ULONGLONG status1_ = 0;
  ULONG status2_ = 0, status3_ = 0, instance_ = 0;
};

class BackgroundFormatDLG : public DriveProgressDLG {
 public:
  explicit BackgroundFormatDLG(char Letter) : DriveProgressDLG(3000, Letter, 2037) {}
  void Arm() override;

 protected:
  INT_PTR Procedure(UINT Message, WPARAM WParam, LPARAM LParam) override;
};

class MountDLG : public DriveProgressDLG {
 public:
  MountDLG(char Letter, bool Recovery) : DriveProgressDLG(Recovery ? 3014 : 3013, Letter, 2061), recovery_(Recovery) {}
  void Arm() override;
  bool Recovery() const { return recovery_; }

 protected:
  INT_PTR Procedure(UINT Message, WPARAM WParam, LPARAM LParam) override;

 private:
  bool recovery_;
};
