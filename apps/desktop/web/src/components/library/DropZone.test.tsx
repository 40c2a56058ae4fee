import { fireEvent, render, screen } from '@testing-library/react';
import { DropZone, waveLine } from './DropZone';

function renderZone() {
  const props = { onAddFiles: vi.fn(), onLoadDemoFixtures: vi.fn(), onImportError: vi.fn() };
  const { container } = render(<DropZone {...props} />);
  return { props, zone: container.querySelector('.drop-zone') as HTMLElement, container };
}

describe('DropZone', () => {
  it('draws 96 wave lines after the sine envelope', () => {
    const { container } = renderZone();
    const lines = [...container.querySelectorAll('.drop-zone-wave line')];
    expect(lines).toHaveLength(96);
    const attrs = (j: number) => ['x1', 'y1', 'y2', 'opacity'].map((name) => Number(lines[j].getAttribute(name)));
    expect(attrs(0)).toEqual([8, 30, 34, 0.25]);
    const middle = waveLine(48);
    expect(attrs(48)[0]).toBeCloseTo(8 + 6.55 * 48);
    expect(attrs(48)[1]).toBeCloseTo(32 - middle.halfHeight);
    expect(middle.halfHeight).toBeCloseTo(2 + Math.sin((Math.PI * 48) / 95) * (8 + 18 * Math.sin(0.31 * 48) ** 2));
    expect(attrs(95)[0]).toBeCloseTo(630.25);
    expect(attrs(95)[1]).toBeCloseTo(30);
  });

  it('highlights while a drag is over it and passes every dropped name on', () => {
    const { props, zone } = renderZone();
    fireEvent.dragOver(zone);
    expect(zone).toHaveClass('drop-zone-active', 'is-active');
    fireEvent.dragLeave(zone);
    expect(zone).not.toHaveClass('drop-zone-active');
    fireEvent.dragOver(zone);
    fireEvent.drop(zone, { dataTransfer: { files: [new File(['x'], 'a.wav'), new File(['x'], 'notes.txt')] } });
    expect(zone).not.toHaveClass('drop-zone-active');
    expect(props.onAddFiles).toHaveBeenCalledWith(['a.wav', 'notes.txt']);
    fireEvent.drop(zone, { dataTransfer: { files: [] } });
    expect(props.onAddFiles).toHaveBeenCalledTimes(1);
  });

  it('explains that folders need the desktop application and loads the fixtures', () => {
    const { props } = renderZone();
    fireEvent.click(screen.getByRole('button', { name: 'Add folder recursively' }));
    expect(props.onImportError).toHaveBeenCalledWith(
      'Recursive folder import is available in the installed desktop application.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Load test fixtures' }));
    expect(props.onLoadDemoFixtures).toHaveBeenCalledTimes(1);
  });
});
