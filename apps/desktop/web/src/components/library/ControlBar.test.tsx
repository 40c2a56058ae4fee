import { fireEvent, render, screen } from '@testing-library/react';
import { ControlBar, type ControlBarProps } from './ControlBar';

function renderBar(overrides: Partial<ControlBarProps> = {}) {
  const props: ControlBarProps = {
    targetLufs: -12,
    onTargetChange: vi.fn(),
    ceilingDbtp: -1,
    onCeilingChange: vi.fn(),
    mode: 'PreserveDynamics',
    onModeChange: vi.fn(),
    destinationDir: '/home/dj/Music/Corvantis_Normalized',
    onSelectDestination: vi.fn(),
    onOpenDestinationFolder: vi.fn(),
    onAddFiles: vi.fn(),
    onAddFolder: vi.fn(),
    onStartProcessing: vi.fn(),
    onCancelProcessing: vi.fn(),
    isProcessing: false,
    isCancelling: false,
    isPlanning: false,
    isImporting: false,
    progressPercent: 0,
    totalTracks: 5,
    processCount: 5,
    ...overrides,
  };
  render(<ControlBar {...props} />);
  return props;
}

const enabled = (name: string) => !(screen.getByRole('button', { name }) as HTMLButtonElement).disabled;

describe('ControlBar', () => {
  it('disables the process button when the batch would process nothing, and says why', () => {
    renderBar({ processCount: 0, processNote: 'Cancelled tracks wait for Retry in Audit' });
    const button = screen.getByRole('button', { name: 'Process 0 tracks' });
    expect(button).toBeDisabled();
    expect(button).toHaveTextContent('Process (0)');
    expect(button).toHaveAccessibleDescription('Cancelled tracks wait for Retry in Audit');
    expect(button).not.toHaveClass('process-ready-pulse');
    expect(screen.getByText('Cancelled tracks wait for Retry in Audit')).toBeVisible();
  });

  it.each([
    // state, target/ceiling/mode enabled, destination, files+folder, open, action button, action enabled, pulses
    ['idle', {}, true, true, true, true, 'Process 5 tracks', true, true],
    ['no track', { totalTracks: 0, processCount: 0 }, true, true, true, true, 'Process 0 tracks', false, false],
    ['importing', { isImporting: true }, true, true, true, true, 'Process 5 tracks', false, false],
    ['planning', { isPlanning: true }, false, true, true, true, 'Planning batch processing', false, false],
    ['processing', { isProcessing: true }, false, false, false, true, 'Cancel batch processing', true, false],
    ['cancelling', { isProcessing: true, isCancelling: true }, false, false, false, true, 'Cancelling batch processing', false, false],
  ] as const)('%s', (_state, overrides, settings, destination, adding, open, action, actionEnabled, pulses) => {
    renderBar(overrides);
    expect((screen.getByRole('slider', { name: 'Target Loudness Slider' }) as HTMLInputElement).disabled).toBe(!settings);
    expect((screen.getByRole('combobox', { name: 'Peak Ceiling' }) as HTMLSelectElement).disabled).toBe(!settings);
    expect(enabled('-14.0')).toBe(settings);
    expect(enabled('Match Target')).toBe(settings);
    expect(enabled('Destination folder: /home/dj/Music/Corvantis_Normalized. Change folder')).toBe(destination);
    expect(enabled('Add audio files to batch')).toBe(adding);
    expect(enabled('Add folder of audio files to batch')).toBe(adding);
    expect(enabled('Open Destination Folder in Explorer')).toBe(open);
    const button = screen.getByRole('button', { name: action });
    expect(!(button as HTMLButtonElement).disabled).toBe(actionEnabled);
    expect(button.classList.contains('process-ready-pulse')).toBe(pulses);
  });

  it('shows the planning and cancelling texts and the batch progress', () => {
    renderBar({ isPlanning: true });
    expect(screen.getByRole('button', { name: 'Planning batch processing' })).toHaveTextContent('Planning...');
    renderBar({ isProcessing: true, isCancelling: true, progressPercent: 42.6 });
    expect(screen.getByText('Cancelling...')).toBeInTheDocument();
    expect(screen.getByText('43%')).toBeInTheDocument();
    expect(screen.getByText('Cancelling processing and cleaning temporary files...')).toBeInTheDocument();
    expect(screen.getByRole('progressbar', { name: 'Batch progress' })).toHaveAttribute('value', '42.6');
  });

  it.each([
    // target, fill, pressed preset
    [-24, '0%', null],
    [-1, '100%', null],
    [-11, `${(13 / 23) * 100}%`, null],
    [-14, `${(10 / 23) * 100}%`, '-14.0'],
  ])('a target of %d fills %s', (targetLufs, fill, pressed) => {
    renderBar({ targetLufs });
    const slider = screen.getByRole('slider', { name: 'Target Loudness Slider' });
    expect(slider.style.getPropertyValue('--range-fill')).toBe(fill);
    expect(screen.getByText(`${targetLufs.toFixed(1)} LUFS`)).toHaveClass('target-value');
    const pressedPresets = screen.getAllByRole('button', { pressed: true }).filter((b) => b.closest('.target-presets'));
    expect(pressedPresets.map((b) => b.textContent)).toEqual(pressed ? [pressed] : []);
  });

  it('raises numbers for the slider, presets and ceiling, and the mode names', () => {
    const props = renderBar();
    fireEvent.change(screen.getByRole('slider', { name: 'Target Loudness Slider' }), { target: { value: '-9.5' } });
    fireEvent.click(screen.getByRole('button', { name: '-6.0' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Peak Ceiling' }), { target: { value: '-2.0' } });
    fireEvent.click(screen.getByRole('button', { name: 'Match Target' }));
    expect(props.onTargetChange).toHaveBeenNthCalledWith(1, -9.5);
    expect(props.onTargetChange).toHaveBeenNthCalledWith(2, -6);
    expect(props.onCeilingChange).toHaveBeenCalledWith(-2);
    expect(props.onModeChange).toHaveBeenCalledWith('MatchTarget');
    expect(screen.getByText('Pure Linear Gain')).toBeInTheDocument();
  });

  it('offers to choose a destination when none is set', () => {
    renderBar({ destinationDir: '' });
    const button = screen.getByRole('button', { name: 'Choose destination folder' });
    expect(button).toHaveTextContent('Choose Folder...');
    expect(button).toHaveAttribute('title', 'Click to choose destination folder');
  });
});
