#!/usr/bin/env python3
"""One track through the real bridge as a batch sends it: probe, analyse, plan, job
session, processing; the output's row in library.db agrees with the verification."""

import os
import unittest

import harness
from harness import plan_track, sha256


class TrackRoundTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("track")
        cls.app = cls.profile.launch()

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def test_processing_round_records_the_output(self):
        folder = os.path.join(self.profile.workdir, "in")
        os.makedirs(folder)
        path = harness.make_tone(os.path.join(folder, "quiet tone.wav"), seconds=4, gain_db=-24)
        destination = os.path.join(self.profile.workdir, "out")
        source, analysis, plan = plan_track(self.app, path, destination)
        self.assertEqual(source["fileName"], "quiet tone.wav")
        self.assertEqual(analysis["sourceFingerprint"], sha256(path))
        self.assertEqual(plan["destinationPath"], os.path.join(destination, "quiet tone.wav"))

        self.assertIsNone(self.app.value("start_job_session", {"jobId": "round-1"}))
        verification = self.app.value("start_processing_track",
                                      {"plan": plan, "sourcePath": path, "jobId": "round-1"})
        self.assertIsNone(self.app.value("end_job_session"))
        self.assertIn(verification["verificationStatus"], ("Passed", "PassedWithWarnings"), verification)

        output = plan["destinationPath"]
        self.assertTrue(os.path.isfile(output))
        self.assertEqual(verification["outputFingerprint"], sha256(output))
        self.assertEqual(verification["sourceFingerprint"], sha256(path))
        rows = self.profile.query("SELECT * FROM converted_outputs")
        self.assertEqual(len(rows), 1, rows)
        row = rows[0]
        self.assertEqual(row["output_path"], output)
        self.assertEqual(row["source_path"], path)
        self.assertEqual(row["source_fingerprint"], verification["sourceFingerprint"])
        self.assertEqual(row["output_fingerprint"], verification["outputFingerprint"])
        self.assertEqual((row["target_lufs"], row["ceiling_dbtp"]), (-14.0, -1.0))
        self.assertAlmostEqual(row["applied_gain_db"], plan["appliedGainDb"], places=6)
        self.assertAlmostEqual(row["measured_output_lufs"], verification["outputIntegratedLufs"], places=6)
        self.assertAlmostEqual(row["measured_output_dbtp"], verification["outputTruePeakDbtp"], places=6)
        self.assertEqual(harness.temporary_leftovers(self.profile.root), [])
        self.assertEqual(self.profile.query("SELECT source_path FROM analysis_cache"), [{"source_path": path}])


if __name__ == "__main__":
    harness.main()
