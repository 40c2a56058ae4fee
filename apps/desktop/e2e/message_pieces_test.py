#!/usr/bin/env python3
"""Long texts through the real bridge: a library save of several megabytes of ids, stages
and paths full of multi-byte characters goes to the shell in pieces, the saved list comes
back in pieces, and what comes back is exactly what was sent, by the text call and by the
parsed one. Every message and reply on the page's message handler is recorded, so the
pieces themselves are checked too: none longer than a piece, no surrogate pair parted.
A reply that comes after the page has said nothing for longer than the web engine keeps its
idle script context (10 s) reaches the page, and the program goes on."""

import os
import unittest

import harness

# The longest piece either way, in UTF-16 units (a reply piece is at most this many bytes).
PIECE_UNITS = 512 * 1024

# Saves `tracks` by the text call, reads them back by the text call and by the parsed one,
# and answers what differs, with the lengths and edges of every message and reply.
ROUND_TRIP = """
const [tracks, done] = arguments;
const handler = window.webkit.messageHandlers.corvantis;
const send = handler.postMessage;
const posted = [];
const replies = [];
const edges = (text) => [text.charCodeAt(0), text.charCodeAt(text.length - 1)];
handler.postMessage = function (message) {
  const newline = message.indexOf('\\n');
  posted.push({ length: message.length, head: message.slice(0, Math.min(80, newline < 0 ? 80 : newline)),
                edges: edges(message.slice(newline + 1)) });
  return send.call(this, message).then((reply) => {
    replies.push({ length: reply.length, edges: edges(reply) });
    return reply;
  });
};
const bridge = window.__CORVANTIS__;
const fields = (list) => list.map((t) => [t.id, t.stage, t.source.path, t.selected]);
const differs = (a, b) => {
  if (a.length !== b.length) return `${a.length} tracks against ${b.length}`;
  const at = a.findIndex((row, i) => JSON.stringify(row) !== JSON.stringify(b[i]));
  return at < 0 ? null : `track ${at} differs`;
};
(async () => {
  try {
    const saved = JSON.parse(await bridge.invokeText('save_library_session', JSON.stringify({ tracks })));
    const text = JSON.parse(await bridge.invokeText('get_saved_library_session', '{}'));
    const parsed = await bridge.invoke('get_saved_library_session', {});
    handler.postMessage = send;
    done({ saved, textOk: text.ok, byText: differs(fields(text.value), fields(tracks)),
           byValue: differs(fields(parsed), fields(tracks)), posted, replies });
  } catch (error) {
    handler.postMessage = send;
    done({ error: String(error) });
  }
})();
"""

SURROGATES = range(0xD800, 0xE000)


class MessagePiecesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = harness.Profile("pieces")
        cls.app = cls.profile.launch()

    @classmethod
    def tearDownClass(cls):
        cls.profile.close()

    def test_a_long_save_and_its_read_back_round_trip_exactly_in_pieces(self):
        # Runs of two-, three- and four-byte characters (the last a surrogate pair in the
        # page), each shifted by a few units, so that cuts fall inside characters both ways.
        runs = ["Ωé🎵a", "🎵", "é♪Ω", "🎵🎵x"]
        wav = harness.make_tone(os.path.join(self.profile.workdir, "tone.wav"), seconds=1)
        template = self.app.value("discover_files", {"paths": [wav], "recursive": False})["succeeded"][0]
        tracks = []
        for i in range(12):
            shift = "s" * (i % 5)
            tracks.append({
                "id": f"track-{i}-{shift}" + runs[i % len(runs)] * (60000 + 977 * i),
                "source": dict(template, id=f"source-{i}", path=f"/nowhere/Ωé🎵/{shift}{i}.wav",
                               fileName=f"{shift}{i}.wav"),
                "stage": "Queued " + shift + runs[(i + 1) % len(runs)] * (20000 + 331 * i),
                "selected": i % 3 == 0,
                "analysis": None,
            })
        result = self.app.driver.execute_async_script(ROUND_TRIP, tracks)
        self.assertNotIn("error", result)
        self.assertEqual(result["saved"], {"ok": True, "value": None})
        self.assertTrue(result["textOk"])
        self.assertIsNone(result["byText"])
        self.assertIsNone(result["byValue"])

        posted, replies = result["posted"], result["replies"]
        request_pieces = [m for m in posted if m["head"].startswith('{"kind":"request_piece"')]
        reply_pieces = [m for m in posted if m["head"].startswith('{"kind":"reply_piece"')]
        self.assertGreaterEqual(len(request_pieces), 4, "the save did not go in pieces")
        self.assertGreaterEqual(len(reply_pieces), 8, "the saved list did not come back in pieces")
        self.assertLessEqual(max(m["length"] for m in posted), PIECE_UNITS + 100)
        self.assertLessEqual(max(r["length"] for r in replies), PIECE_UNITS)
        for piece in request_pieces + replies:
            first, last = piece["edges"]
            self.assertFalse(0xDC00 <= first < 0xE000, "a piece starts with the second half of a pair")
            self.assertFalse(0xD800 <= last < 0xDC00, "a piece ends with the first half of a pair")

    def test_a_reply_after_a_long_quiet_reaches_the_page(self):
        # The save waits 13 s behind a slow one; the page sends nothing meanwhile.
        self.assertIsNone(self.app.value("__test_slow_library_saves", {"milliseconds": 13000}))
        self.app.invoke_later("quiet", "save_library_session", {"tracks": []})
        outcome = harness.wait_until(lambda: not (self.app.outcome("quiet") or {"pending": True}).get("pending"),
                                     120, interval=0.5)
        self.assertTrue(outcome, self.app.outcome("quiet"))
        self.assertEqual(self.app.outcome("quiet"), {"ok": True, "value": None})
        self.assertIsInstance(self.app.value("get_default_output_dir"), str)
        self.assertTrue(self.app.running())


if __name__ == "__main__":
    harness.main()
