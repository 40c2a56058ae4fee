// Runs a step of letting go of audio resources whose failure only means there was nothing left to
// let go of.

export function quietly(action: () => void): void {
  try {
    action();
  } catch {
    // A node already disconnected, an element already released or a context already closed.
  }
}
