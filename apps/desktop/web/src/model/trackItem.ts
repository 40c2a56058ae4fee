import type { TrackItemDto } from '../bridge/types';

/** A library entry: the session record plus the import step the interface shows. */
export interface TrackItem extends TrackItemDto {
  importStep?: 'analysis' | 'planning';
}
