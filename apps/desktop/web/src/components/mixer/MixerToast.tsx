// The mixer's toast at the bottom right: a cyan dot and the message.

export function MixerToast({ message }: { message: string | null }) {
  if (!message) return null;
  return (
    <div
      role="status"
      className="fixed bottom-4 right-4 z-50 flex items-center gap-2 rounded-lg border border-slate-700 bg-[#121820] px-3 py-2 text-xs shadow-lg"
    >
      <span className="text-cyan-400">●</span>
      <span data-testid="mixer-toast">{message}</span>
    </div>
  );
}
