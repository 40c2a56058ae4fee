// Marks the page with the mode it runs in: the desktop shell installs its bridge before any
// page script runs.
document.documentElement.dataset.shell = window.__CORVANTIS__ ? 'desktop' : 'browser';
