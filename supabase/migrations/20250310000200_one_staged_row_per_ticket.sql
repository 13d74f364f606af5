-- One staged row per ticket per account: two PCs watching one folder, or two
-- passes racing, cannot stage a weighing twice. The second insert of a ticket
-- fails with a unique violation (23505, HTTP 409), which the client reports as
-- "already staged". Rows without a ticket are not covered.
--
-- A project may already hold duplicates (staged twice before this existed).
-- They are kept as they are (they may already have their WTN) and the later
-- ones are marked with the id of the oldest in duplicate_of; the index covers
-- unmarked rows only, so the migration never fails on them. The mark cannot be
-- set or changed through the API (roles anon and authenticated), so it cannot
-- be used to stage a ticket twice; the project's owner may still set it in SQL.

create or replace function tarnwick_private.keep_duplicate_mark()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if current_user not in ('anon', 'authenticated') then
    return new;
  end if;
  if tg_op = 'INSERT' then
    new.duplicate_of := null;
  else
    new.duplicate_of := old.duplicate_of;
  end if;
  return new;
end
$$;

-- One statement, so one transaction whatever runs the file: no insert can slip
-- in between the marking and the index.
do $$
begin
  lock table public.wtn_import_staging in share row exclusive mode;
  alter table public.wtn_import_staging add column if not exists duplicate_of uuid;
  drop trigger if exists wtn_import_staging_duplicate_mark on public.wtn_import_staging;

  with ranked as (
    select id,
           first_value(id) over w as keep,
           row_number() over w as n
      from public.wtn_import_staging
     where duplicate_of is null
       and nullif(btrim(mapped_data ->> 'ticket_id'), '') is not null
    window w as (partition by coalesce(primary_admin_id, user_id), mapped_data ->> 'ticket_id'
                 order by created_at, id)
  )
  update public.wtn_import_staging s
     set duplicate_of = r.keep
    from ranked r
   where s.id = r.id and r.n > 1;

  create unique index if not exists wtn_import_staging_one_per_ticket
    on public.wtn_import_staging (coalesce(primary_admin_id, user_id), (mapped_data ->> 'ticket_id'))
    where duplicate_of is null and nullif(btrim(mapped_data ->> 'ticket_id'), '') is not null;

  create trigger wtn_import_staging_duplicate_mark
    before insert or update on public.wtn_import_staging
    for each row execute function tarnwick_private.keep_duplicate_mark();
end
$$;

comment on column public.wtn_import_staging.duplicate_of is
  'Set only by the migration that made tickets unique: this row repeats the ticket of that older row.';
