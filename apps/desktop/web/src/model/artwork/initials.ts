// The drawn placeholder of a track without a cover: its initials and colour variant.

/** The title, or the file name when the title is empty. */
export function artworkLabel(title: string | null | undefined, fileName: string): string {
  return title || fileName;
}

/** Up to two initials of the label without its last extension; "CV" when none are left. */
export function artworkInitials(label: string): string {
  const dot = label.lastIndexOf('.');
  const stem = dot >= 0 ? label.slice(0, dot) : label;
  const letters = stem
    .split(/[\s_-]+/)
    .filter((part) => part !== '')
    .slice(0, 2)
    .map((part) => part.charAt(0))
    .join('')
    .toUpperCase();
  return letters === '' ? 'CV' : letters;
}

/** The sum of the UTF-16 units that lead each character (code points above U+FFFF count once). */
export function characterCodeSum(text: string): number {
  let sum = 0;
  for (const character of text) sum += character.charCodeAt(0);
  return sum;
}

/** 0, 1 or 2: which accent the placeholder takes, fixed per path. */
export function artworkVariant(path: string, fileName: string): number {
  return characterCodeSum(path || fileName) % 3;
}

/** The loader's key: a re-tagged or changed file gets a new one. */
export function artworkKey(path: string, fingerprint: string, artworkHash: string | null | undefined): string {
  return `${path}:${fingerprint}:${artworkHash ?? ''}`;
}
