#include "plan_record_writes.h"

#include <exception>
#include <string>

#include "console.h"

namespace host {

void PlanRecordWrites::write(const PlanRecord &record) {
    wait();
    if (failed_) return;
    // The snapshot: the thread writes this text, whatever the plan adds to
    // the record meanwhile.
    background_.start([file = record.file(), text = record.text()] { WriteRecordFile(file, text); });
}

void PlanRecordWrites::wait() {
    try {
        background_.wait();
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void PlanRecordWrites::end() noexcept {
    try {
        wait();
    } catch (const std::exception &failure) {
        PrintMessage(failure.what());
    } catch (...) {
    }
}

}  // namespace host
