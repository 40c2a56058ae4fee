// The shell's side of long texts, for the benchmarks' stand-ins of the shell: a reply longer
// than a piece is held and the page takes it a piece at a time (each hand-over its own task),
// instead of one copy of the whole text into the page; a message the page posts in pieces is
// joined again.

/** Replies longer than this are held and taken in pieces, as the shell does (512 KiB). */
export const PIECE_CHARS = 512 * 1024;

export const REPLY_PIECE_PREFIX = '{"kind":"reply_piece"';
export const REQUEST_PIECE_PREFIX = '{"kind":"request_piece"';

export function createLongTexts() {
  const held = new Map<number, string[]>();
  const posted = new Map<number, string[]>();
  let nextHeld = 1;
  return {
    /** The reply as the page first gets it: the envelope itself, or the note of its held pieces. */
    hold(envelope: string): string {
      if (envelope.length <= PIECE_CHARS) return envelope;
      const parts: string[] = [];
      for (let start = 0; start < envelope.length; ) {
        let end = Math.min(start + PIECE_CHARS, envelope.length);
        const unit = envelope.charCodeAt(end - 1);
        if (end < envelope.length && unit >= 0xd800 && unit <= 0xdbff) end -= 1;
        parts.push(envelope.slice(start, end));
        start = end;
      }
      const id = nextHeld++;
      held.set(id, parts);
      return `{"held":${id},"pieces":${parts.length}}`;
    },
    /** The piece a `reply_piece` message asks for; the last one lets go of the reply. */
    piece(message: string): string {
      const { held: id, index } = JSON.parse(message) as { held: number; index: number };
      const parts = held.get(id) ?? [];
      if (index === parts.length - 1) held.delete(id);
      return parts[index] ?? '';
    },
    /** A `request_piece` message: the whole message once its last piece has come, else null. */
    join(message: string): string | null {
      const newline = message.indexOf('\n');
      const head = JSON.parse(message.slice(0, newline)) as { call: number; index: number; count: number };
      const parts = posted.get(head.call) ?? [];
      parts[head.index] = message.slice(newline + 1);
      if (head.index < head.count - 1) {
        posted.set(head.call, parts);
        return null;
      }
      posted.delete(head.call);
      return parts.join('');
    },
  };
}
