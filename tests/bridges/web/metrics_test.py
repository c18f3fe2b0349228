# /metrics of the real service, parsed by prometheus_client's own text parser, and the naming
# rules of Prometheus checked on it: HELP and TYPE for every family, counters named with
# their _total, base units, the lines, channels, clients, counters, histogram and process.
import base64
import os
import re
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prometheus_client.parser import text_string_to_metric_families  # noqa: E402

import web_service  # noqa: E402

NAME = re.compile(r"^[a-z_][a-z0-9_]*$")


def basic(password):
    return {"Authorization": "Basic " + base64.b64encode(("prometheus:" + password).encode()).decode()}


class MetricsTest(web_service.ServiceTestCase):
    def scrape(self):
        status, text, headers = self.service.request("/metrics", headers=basic(web_service.READ_PASSWORD))
        self.assertEqual(status, 200, text)
        self.assertEqual(headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
        return text, {family.name: family for family in text_string_to_metric_families(text)}

    def sample(self, families, family, name, labels=None):
        for sample in families[family].samples:
            if sample.name == name and (labels is None or sample.labels == labels):
                return sample.value
        self.fail("no sample %s %s" % (name, labels))

    def test_a_login_is_needed(self):
        self.assertEqual(self.service.request("/metrics")[0], 401)
        self.assertEqual(self.service.request("/metrics", headers=basic("falsch"))[0], 401)
        self.assertEqual(self.service.request(
            "/metrics", headers=basic(web_service.READ_WRITE_PASSWORD))[0], 200)

    def test_every_family_follows_the_naming_rules(self):
        text, families = self.scrape()
        helps = set(re.findall(r"^# HELP (\S+) \S", text, re.M))
        types = dict(re.findall(r"^# TYPE (\S+) (\S+)$", text, re.M))
        self.assertEqual(helps, set(types), "a HELP for every TYPE")
        for name, kind in types.items():
            self.assertRegex(name, NAME)
            self.assertTrue(name.startswith(("kestrion_", "process_")), name)
            # Text format 0.0.4: a counter's TYPE line names it with its _total.
            self.assertEqual(kind == "counter", name.endswith("_total"), name)
            self.assertFalse(re.search(r"_(ms|milliseconds|kb|mb|percent)(_|$)", name), name)
            if "duration" in name or "time" in name:
                self.assertRegex(name, r"_seconds(_total)?$")
            if "memory" in name:
                self.assertTrue(name.endswith("_bytes"), name)
        sample_names = re.findall(r"^([a-z_]+)(?:\{[^}]*\})? \S+$", text, re.M)
        self.assertTrue(sample_names)
        for sample in sample_names:
            family = re.sub(r"_(bucket|sum|count)$", "", sample) if sample not in types else sample
            self.assertIn(family, types, "every sample under a TYPE: " + sample)
        for family in families.values():
            for sample in family.samples:
                for label in sample.labels:
                    self.assertRegex(label, NAME)

    def test_the_device_clients_and_build(self):
        with socket.create_connection(("127.0.0.1", self.service.tcp_port), timeout=5) as reader:
            reader.sendall(web_service.READ_PASSWORD.encode("cp1252") + b"\0")
            self.assertEqual(reader.recv(1), b"\x01")  # read rights
            self.service.sim_command("inputs 0x05")
            self.service.sim_command("analog a 200")
            for _ in range(100):
                text, families = self.scrape()
                if self.sample(families, "kestrion_analog", "kestrion_analog", {"channel": "a"}) == 200:
                    break
                web_service.time.sleep(0.05)
            inputs = [self.sample(families, "kestrion_input", "kestrion_input", {"line": str(line)})
                      for line in range(8)]
            self.assertEqual(inputs, [1, 0, 1, 0, 0, 0, 0, 0])
            self.assertEqual(len(families["kestrion_output"].samples), 8)
            self.assertEqual(self.sample(families, "kestrion_device_up", "kestrion_device_up"), 1)
            self.assertEqual(self.sample(families, "kestrion_clients", "kestrion_clients",
                                         {"protocol": "tcp"}), 1)
            self.assertGreaterEqual(self.sample(families, "kestrion_records_sent",
                                                "kestrion_records_sent_total"), 1)
        self.assertEqual(self.sample(families, "kestrion_build_info", "kestrion_build_info",
                                     {"version": "1.1.0"}), 1)

    def test_a_switch_is_counted_by_protocol(self):
        headers = basic(web_service.READ_WRITE_PASSWORD)
        headers["Content-Type"] = "application/json"
        status, body, _ = self.service.request("/api/outputs/6", b'{"on": true}', headers)
        self.assertEqual(status, 200, body)
        _, families = self.scrape()
        for family in ("kestrion_commands", "kestrion_switches"):
            self.assertEqual(self.sample(families, family, family + "_total", {"protocol": "web"}), 1)
            self.assertEqual(self.sample(families, family, family + "_total", {"protocol": "modbus"}), 0)
        self.assertEqual(self.sample(families, "kestrion_output", "kestrion_output", {"line": "6"}), 1)

    def test_the_poll_histogram_and_the_process(self):
        _, families = self.scrape()
        ticks = families["kestrion_poll_tick_duration_seconds"]
        self.assertEqual(ticks.type, "histogram")
        buckets = [(float(s.labels["le"]), s.value) for s in ticks.samples
                   if s.name.endswith("_bucket")]
        self.assertEqual(buckets[-1][0], float("inf"))
        self.assertEqual([b for b, _ in buckets], sorted(b for b, _ in buckets))
        self.assertEqual([v for _, v in buckets], sorted(v for _, v in buckets), "cumulative")
        count = [s.value for s in ticks.samples if s.name.endswith("_count")][0]
        self.assertEqual(buckets[-1][1], count)
        self.assertGreaterEqual(count, 1)
        resident = self.sample(families, "process_resident_memory_bytes", "process_resident_memory_bytes")
        self.assertGreater(resident, 1 << 20)
        start = self.sample(families, "process_start_time_seconds", "process_start_time_seconds")
        self.assertLess(abs(web_service.time.time() - start), 600)
        self.assertGreater(self.sample(families, "process_open_fds", "process_open_fds"), 3)
        self.assertGreaterEqual(self.sample(families, "process_cpu_seconds", "process_cpu_seconds_total"), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
