#pragma once
// A benchmark has no operator: any box or file dialog means the run is void.
// Only the boot loader prompt may be answered OK, for the benches that
// program the board.

#include "app/dialogs.h"

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

class FailingDialogs : public Dialogs {
public:
    // `fail` says what went wrong and ends the bench.
    explicit FailingDialogs(std::function<void(const QString&)> fail, bool ok_to_prompts = false)
        : fail_(std::move(fail)), ok_to_prompts_(ok_to_prompts)
    {
    }

    void show_error(const QString& title, const QString& text) override { void_run(title + ": " + text); }
    void show_warning(const QString& title, const QString& text) override { void_run(title + ": " + text); }
    bool ask_yes_no(const QString& title, const QString& text) override { void_run(title + ": " + text); }
    bool ask_ok_cancel(const QString& title, const QString& text) override
    {
        if (!ok_to_prompts_)
            void_run(title + ": " + text);
        return true;
    }
    std::optional<QString> open_file(const QString& title, const QStringList&) override { void_run(title); }
    std::optional<QString> save_file(const QString& title, const QStringList&, const QString&) override
    {
        void_run(title);
    }

private:
    [[noreturn]] void void_run(const QString& what)
    {
        fail_(what);
        std::abort();
    }

    std::function<void(const QString&)> fail_;
    bool ok_to_prompts_;
};
