export { simulatedAnalysis } from './analysis';
export { simulatedDiscovery } from './discovery';
export { DEMO_FIXTURE_PATHS, delay, simulatedEncoderCapabilities } from './fixtures';
export { localPlan, localPlans, type LocalPlanRequest } from './plan';
export { simulatedLooks } from './outputs';
export {
  clearSimulatedSession,
  loadSimulatedSession,
  removeSimulatedTrack,
  saveSimulatedSession,
  saveSimulatedSessionText,
} from './session';
export { simulatedProbe, simulatedSource } from './source';
export { simulatedVerification } from './verification';
