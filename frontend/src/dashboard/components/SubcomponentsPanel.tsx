import {
  closestCenter,
  DndContext,
  type DragEndEvent,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
} from '@dnd-kit/core';
import {
  arrayMove,
  SortableContext,
  sortableKeyboardCoordinates,
  useSortable,
  verticalListSortingStrategy,
} from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { Box, Card, Chip, Divider, IconButton, Stack, Typography } from '@mui/material';
import { DragIndicatorIcon } from '@/ui/icons';
import { colors } from '@/ui/theme';
import { Dot, IconAction, Row } from '@/ui/widgets';
import { isTransitional, shownState, styleOf, tint } from './componentsShared';
import { FsmPipeline } from './FsmPipeline';
import {
  type ComponentView,
  DownloadBar,
  ExpandToggle,
  InfoRow,
  offeredActions,
  useProgress,
} from './parts';
import { ProcessCharts } from './ProcessCharts';

const oneLine = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };

export function SubcomponentsPanel({
  views,
  onReorder,
}: {
  views: ComponentView[];
  onReorder(order: string[]): void;
}) {
  const names = views.map(({ component }) => component.name);
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const drop = ({ active, over }: DragEndEvent) =>
    over &&
    onReorder(arrayMove(names, names.indexOf(String(active.id)), names.indexOf(String(over.id))));
  return (
    <div>
      <Row gap={1.5} sx={{ mb: 1.5 }}>
        <Typography
          variant="h5"
          color="textSecondary"
          sx={{ fontSize: 12, fontWeight: 600, letterSpacing: 0.8, textTransform: 'uppercase' }}
        >
          Subcomponents
        </Typography>
        <Divider sx={{ flex: 1 }} />
      </Row>
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={drop}>
        <SortableContext items={names} strategy={verticalListSortingStrategy}>
          <Card>
            {views.map((view) => (
              <SubcomponentRow key={view.component.name} view={view} />
            ))}
          </Card>
        </SortableContext>
      </DndContext>
    </div>
  );
}

function SubcomponentRow({ view }: { view: ComponentView }) {
  const { component } = view;
  const { name, state, version } = component;
  const { uptime, activity, download } = useProgress(view);
  const { label, color } = styleOf(shownState(component));
  const {
    setNodeRef,
    setActivatorNodeRef,
    attributes,
    listeners,
    transform,
    transition,
    isDragging,
  } = useSortable({ id: name });
  return (
    <Box
      ref={setNodeRef}
      component="section"
      aria-label={name}
      style={{ transform: CSS.Translate.toString(transform), transition }}
      sx={{
        position: 'relative',
        zIndex: isDragging ? 1 : 0,
        boxShadow: isDragging ? 3 : 0,
        bgcolor: 'background.paper',
        '&:not(:last-child)': { borderBottom: 1, borderColor: 'divider' },
      }}
    >
      <Row
        sx={{
          minHeight: 52,
          px: 1,
          fontSize: 12,
          color: 'text.secondary',
          '&:is(:hover, :focus-within) .actions': { opacity: 1 },
        }}
      >
        <IconButton
          ref={setActivatorNodeRef}
          size="small"
          aria-label={`Reorder ${name}`}
          {...attributes}
          {...listeners}
          sx={{ color: 'grey.400', cursor: 'grab', touchAction: 'none' }}
        >
          <DragIndicatorIcon fontSize="small" />
        </IconButton>
        <Dot color={color} size={10} pulseSeconds={isTransitional(component) && 1.5} />
        <Box
          title={name}
          sx={{
            ...oneLine,
            flex: '0 0 170px',
            fontSize: 14,
            fontWeight: 600,
            color: 'text.primary',
          }}
        >
          {name}
        </Box>
        {!download && (
          <Box sx={{ flexShrink: 0, minWidth: 56 }}>{version ? `v${version}` : '–'}</Box>
        )}
        {!download && component.started_at && <Box sx={{ flexShrink: 0 }}>up {uptime}</Box>}
        <Box sx={{ ...oneLine, flex: 1, color: state === 'failed' ? colors.red : undefined }}>
          {download ? (
            <DownloadBar download={download} height={3} />
          ) : (
            state !== 'running' && <i title={activity}>{activity}</i>
          )}
        </Box>
        <Row
          className="actions"
          gap={0}
          sx={{ opacity: state === 'failed' ? 1 : 0, '@media (hover: none)': { opacity: 1 } }}
        >
          {offeredActions(view).map(({ kind, label: title, Icon, disabled }) => (
            <IconAction
              key={kind}
              title={title}
              disabled={disabled}
              onClick={() => view.onAction(kind)}
            >
              <Icon fontSize="small" />
            </IconAction>
          ))}
        </Row>
        <Chip
          size="small"
          label={label}
          sx={{
            minWidth: 88,
            fontFamily: 'inherit',
            fontSize: 10,
            fontWeight: 600,
            letterSpacing: 0.5,
            textTransform: 'uppercase',
            color,
            bgcolor: tint(color),
          }}
        />
        <ExpandToggle view={view} />
      </Row>
      {view.expanded && (
        <Stack spacing={1.5} sx={{ p: 2.5, pt: 0.5 }}>
          <FsmPipeline dense component={component} />
          {state === 'running' && <ProcessCharts component={component} height={90} />}
          <InfoRow view={view} uptime={uptime} />
        </Stack>
      )}
    </Box>
  );
}
