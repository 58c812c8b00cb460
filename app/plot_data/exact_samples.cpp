#include "app/plot_data/exact_samples.h"

ExactSamples read_exact_samples(const ExactRequest& request, const std::atomic<bool>&)
{
    ExactSamples samples;
    samples.from = request.from;
    samples.to = request.to;
    samples.lines = request.lines;
    samples.generation = request.generation;
    samples.series.resize(std::size_t(request.series_count));
    return samples;
}
