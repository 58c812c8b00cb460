#pragma once
// A log model and a view of it, as the window pairs them: the test appends
// to the model and looks at the view. The view goes first.

#include "app/log_model/log_model.h"
#include "app/log_view/log_view.h"

#include <memory>

struct ViewedLog {
    std::shared_ptr<LogModel> model = std::make_shared<LogModel>();
    std::unique_ptr<LogView> view = std::make_unique<LogView>(model);
};
