// What the server counts while it runs, for the faces that report it (the web face's
// metrics, the Modbus status block): records, commands and switches by protocol, spells of a
// device away, reconnects, and how long the poll's ticks take. Only ever grows during a run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Durations in buckets, as Prometheus' histograms count them: each bucket holds the
// observations up to its bound, the last one everything.
struct THistogram {
  explicit THistogram(std::vector<double> bounds)
      : Bounds(std::move(bounds)), Counts(Bounds.size() + 1, 0) {}

  void Observe(double value) {
    std::size_t bucket = 0;
    while (bucket < Bounds.size() && value > Bounds[bucket]) ++bucket;
    ++Counts[bucket];
    Sum += value;
    ++Count;
  }

  std::vector<double> Bounds;         // ascending upper bounds; +Inf is implied
  std::vector<std::uint64_t> Counts;  // per bucket, not cumulative; one more than Bounds
  double Sum = 0;
  std::uint64_t Count = 0;
};

struct TServerCounters {
  std::uint64_t RecordsSent = 0;  // state records queued for TCP readers, one per reader
  // By the protocol of the asker ("tcp", "modbus", "mqtt", "web"): the switches asked for,
  // and the device writes that carried them out.
  std::map<std::string, std::uint64_t> Commands;
  std::map<std::string, std::uint64_t> Switches;
  std::uint64_t AwaySpells = 0;  // the line hung up while connected
  std::uint64_t Reconnects = 0;  // the connect sequence run again: the outputs went off
  THistogram PollTicks{{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5}};  // s
};
