import type { TrackItemDto } from '../bridge/types';

/** A library entry: the session record plus the import step the interface shows. */
export interface TrackItem extends TrackItemDto {
  importStep?: 'analysis' | 'planning';
}

/** The key that tells two paths apart regardless of case and separator. */
export function pathKey(path: string): string {
  return path.toLowerCase().replace(/\\/g, '/');
}
