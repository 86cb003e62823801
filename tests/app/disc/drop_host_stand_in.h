// The application's main window as the drop threads see it: the job state of the disc jobs (its
// window keeps every private message, the drives' semaphores are real) and the dialogs a drop
// shows, answered as each test sets.
#pragma once
#include <disc/drop/drop_host.h>
#include <windows.h>

#include <functional>

#include "job_window_fixture.h"

namespace test {

class DropHostStandIn : public disc::DropHost {
 public:
  // How often the window was sent Id.
  size_t Count(UINT Id) const { return Jobs_.Main.SeenOf(Id).size(); }
  HANDLE JobSemaphore(int Drive) { return Jobs_.State.JobSemaphore[Drive]; }
  JobWindowFixture& Fixture() { return Jobs_; }

  disc::JobWindow& Jobs() override { return Jobs_.State; }
  bool AskAuthoring(const disc::ScanInfo&) override {
    ++AuthoringOffers;
    return AuthoringAnswer;
  }
  std::string WebSite() override { return "https://www.example.com/"; }
  // The user refuses the format unless the test formats the disc itself.
  bool BeginFormat(int Drive, HANDLE* Done, bool* Cancelled) override {
    ++FormatsAsked;
    if (Format) return Format(Drive, Done, Cancelled);
    if (Cancelled) *Cancelled = true;
    return false;
  }
  disc::SpanHost& Spanning() override { return Span ? *Span : NoQuestions_; }

  disc::SpanHost* Span = nullptr;
  std::function<bool(int Drive, HANDLE* Done, bool* Cancelled)> Format;
  int FormatsAsked = 0;
  int AuthoringOffers = 0;
  bool AuthoringAnswer = false;

 private:
  // A span's questions, for a test that sets none: existing files are kept.
  struct NoQuestions : disc::SpanHost {
    int AskOverwrite(const std::string&, const WIN32_FIND_DATAA&, const WIN32_FIND_DATAA&) override {
      return disc::kKeepExisting;
    }
    void ShowFailure(const std::string&) override {}
  };
  NoQuestions NoQuestions_;
  JobWindowFixture Jobs_;
};

}  // namespace test
