/// <reference types="vite/client" />

declare const __APP_VERSION__: string;
/** The project's web site, where the user guide's "Read Guide" articles live. */
declare const __GUIDE_SITE_BASE__: string;
