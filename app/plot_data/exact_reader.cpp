#include "app/plot_data/exact_reader.h"

ExactReader::ExactReader(QObject* parent) : QObject(parent) {}

ExactReader::~ExactReader() = default;

std::uint64_t ExactReader::read(ExactRequest)
{
    return ++generation_;
}

void ExactReader::cancel() {}

void ExactReader::take_answers() {}

void ExactReader::run() {}
