// The back end's analysis cancel flag, raised and cleared in the order the page asks: raising it
// stops every analysis and discovery under way, clearing it installs a fresh flag for the runs
// that start after. Each command is sent only once the one before it has been answered, so an
// import that starts after a cancel never has its fresh flag raised by that cancel arriving late.

export interface AnalysisFlagCommands {
  cancelAnalysis(): Promise<void>;
  resetCancelAnalysisFlag(): Promise<void>;
}

export interface AnalysisFlag {
  /** Stops the analyses under way; a failure is logged. Resolves once the back end has answered. */
  raise(): Promise<void>;
  /** A fresh flag for a run about to start, after every raise asked for before; a failure is ignored. */
  clear(): Promise<void>;
}

export function createAnalysisFlag(commands: AnalysisFlagCommands): AnalysisFlag {
  let last: Promise<void> = Promise.resolve();
  const inTurn = (command: () => Promise<void>, onError: (error: unknown) => void) => {
    last = last.then(() => command().catch(onError));
    return last;
  };
  return {
    raise: () =>
      inTurn(commands.cancelAnalysis, (error) => console.error('Failed to invoke cancel_analysis:', error)),
    clear: () => inTurn(commands.resetCancelAnalysisFlag, () => undefined),
  };
}
