-- The numbering and usage functions called through RPC. They run with definer
-- rights (the counters are no one's to read or write directly), so each checks its
-- arguments against the caller's account first: they must not become a way round
-- the policies.

create table tarnwick_private.note_number_counters (
  prefix     text primary key,
  last_value bigint not null
);

create table tarnwick_private.docket_number_counters (
  admin_id   uuid primary key,
  last_value bigint not null
);

revoke all on table tarnwick_private.note_number_counters from public;
revoke all on table tarnwick_private.docket_number_counters from public;

-- The next note number for a prefix: the prefix, "-" and at least six digits
-- (PFX-000001, PFX-000002, ..., PFX-1000000). One counter per prefix across the whole
-- backend; the upsert takes the counter row's lock, so concurrent callers queue and
-- each gets its own value. A number already taken by a note written elsewhere is
-- skipped. Numbers are never handed out twice: a value is used up once issued.
create or replace function public.generate_unique_note_number(p_user_id uuid, p_prefix_text text)
returns text
language plpgsql
volatile security definer
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  prefix text := btrim(p_prefix_text);
  n bigint;
  candidate text;
begin
  if caller is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  if p_user_id is null
     or (p_user_id <> caller and p_user_id is distinct from tarnwick_private.current_admin_id()) then
    raise exception 'p_user_id is not the caller or the caller''s account'
      using errcode = '42501';
  end if;
  if prefix is null or prefix = '' then
    raise exception 'p_prefix_text must not be empty' using errcode = '22023';
  end if;
  if char_length(prefix) > 16 or prefix ~ '[[:space:][:cntrl:]]' then
    raise exception 'p_prefix_text must be at most 16 characters without white space'
      using errcode = '22023';
  end if;
  loop
    insert into tarnwick_private.note_number_counters as c (prefix, last_value)
    values (prefix, 1)
    on conflict on constraint note_number_counters_pkey
      do update set last_value = c.last_value + 1
    returning c.last_value into n;
    -- lpad would cut longer numbers short; past six digits the number grows instead.
    candidate := prefix || '-' || case when n < 1000000 then lpad(n::text, 6, '0') else n::text end;
    exit when not exists (select 1 from public.wtn_notes w where w.note_number = candidate);
  end loop;
  return candidate;
end
$$;

-- The account's next docket number as text: 1, 2, 3, ... per admin id. A first call
-- continues after the highest plain number the account's dockets already carry.
create or replace function public.generate_user_docket_number(p_user_id uuid)
returns text
language plpgsql
volatile security definer
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  n bigint;
begin
  if caller is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  if p_user_id is null or p_user_id is distinct from tarnwick_private.current_admin_id() then
    raise exception 'p_user_id is not the admin id of the caller''s account'
      using errcode = '42501';
  end if;
  update tarnwick_private.docket_number_counters c
     set last_value = c.last_value + 1
   where c.admin_id = p_user_id
  returning c.last_value into n;
  if not found then
    insert into tarnwick_private.docket_number_counters as c (admin_id, last_value)
    values (p_user_id,
            coalesce((select max(d.docket_number::bigint)
                        from public.tw_dockets d
                       where d.primary_admin_id = p_user_id
                         and d.docket_number ~ '^[0-9]{1,18}$'), 0) + 1)
    on conflict on constraint docket_number_counters_pkey
      do update set last_value = c.last_value + 1
    returning c.last_value into n;
  end if;
  return n::text;
end
$$;

-- Counts one use of a template of the caller's account.
create or replace function public.increment_template_usage(p_template_id uuid)
returns void
language plpgsql
volatile security definer
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  admin uuid;
begin
  if caller is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  admin := tarnwick_private.current_admin_id();
  update public.wtn_import_templates t
     set times_used = coalesce(t.times_used, 0) + 1,
         last_used_at = now()
   where t.id = p_template_id
     and (t.primary_admin_id = admin or t.user_id = admin);
  if not found then
    -- The same answer for a missing template and another account's, so the call
    -- tells nothing about other accounts.
    raise exception 'template % not found', p_template_id
      using errcode = 'P0002';
  end if;
end
$$;

revoke all on function public.generate_unique_note_number(uuid, text) from public, anon;
revoke all on function public.generate_user_docket_number(uuid) from public, anon;
revoke all on function public.increment_template_usage(uuid) from public, anon;
grant execute on function public.generate_unique_note_number(uuid, text) to authenticated;
grant execute on function public.generate_user_docket_number(uuid) to authenticated;
grant execute on function public.increment_template_usage(uuid) to authenticated;
