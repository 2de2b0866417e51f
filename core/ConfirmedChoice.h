#pragma once
// A file chosen without a dialog's window (named on the command line, dropped
// on the main window), handed to Open or Save in the dialog's place, so that
// it is recorded exactly as a file confirmed in the dialog.

#include <string>
#include <utility>

#include "Platform.h"

namespace core {

class ConfirmedChoice : public FileDialog {
public:
    explicit ConfirmedChoice(std::string fileName) : fileName_(std::move(fileName)) {}
    bool Execute() override { return true; }
    std::string FileName() const override { return fileName_; }

private:
    std::string fileName_;
};

}  // namespace core
