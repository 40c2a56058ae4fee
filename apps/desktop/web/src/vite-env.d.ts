/// <reference types="vite/client" />

declare const __APP_VERSION__: string;
/** The guide site of the "Read Guide" articles, set at build time; empty when the links stay in the guide. */
declare const __GUIDE_SITE_BASE__: string;
