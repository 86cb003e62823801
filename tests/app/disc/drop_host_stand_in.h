// The application's main window as the drop threads see it: the job state of the disc jobs (its
// window keeps every private message, the drives' semaphores are real) and the dialogs a drop
// shows, answered as each test sets.
#pragma once
#include <disc/drop/drop_host.h>
#include <windows.h>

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
  bool BeginFormat(int, HANDLE*) override { return false; }
  disc::SpanHost& Spanning() override { return *Span; }

  disc::SpanHost* Span = nullptr;
  int AuthoringOffers = 0;
  bool AuthoringAnswer = false;

 private:
  JobWindowFixture Jobs_;
};

}  // namespace test
